// nimbo-regedit, the stand-in registry editor: export and silent import over
// the persistent registry, its exit status and messages, and several copies
// importing at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/posix/posix_registry.h"
#include "platform/registry/reg_file.h"
#include "platform/text.h"
#include "registry/regedit_tool.h"
#include "support/files.h"

namespace nimbo {
namespace {

namespace fs = std::filesystem;
using ::nimbo::testing::ReadFileBytes;
using ::nimbo::testing::WriteFileBytes;
using platform::Bytes;
using platform::RegRoot;
using regtest::RunResult;

// The full key name passed to /e; it is also the first key line of kDevices, so exporting it
// covers both devices and their subkeys.
constexpr std::string_view kRender =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";

// REG_SZ data: UTF-16LE with its terminating NUL.
Bytes Sz(std::u16string_view text) {
  // Two zero bytes after the UTF-16LE units form one NUL code unit, e.g. u"ab" gives 4 bytes of
  // text plus 2, 6 in all.
  Bytes b = platform::Utf16ToBytes(text);
  b.push_back(0);
  b.push_back(0);
  return b;
}

// Puts '\r' before each '\n', turning "a\nb" into "a\r\nb"; the input is expected to hold bare LF
// line ends only.
std::string Crlf(std::string_view lf_text) {
  std::string out;
  for (const char c : lf_text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Two render devices as Windows keeps them, one with effect values.
const std::string kDevices = Crlf(
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{0a1b}]\n"
    "\"DeviceState\"=dword:00000001\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{0a1b}\\FxProperties]\n"
    "\"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1\"=\"{62dc1a93-ae24-464c-a43e-452f824c4250}\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{0a1b}\\Properties]\n"
    "\"{a45c254e-df1c-4efd-8020-67d146a850e0},2\"=\"스피커\"\n"
    "\"{9a82a7db-3ebb-41b4-83ba-18b7311718fc},1\"=dword:00000064\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{9f8e}]\n"
    "\"DeviceState\"=dword:00000008\n"
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
    "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\\\n"
    "  2f,30\n"
    "\n");

// Each test works in its own temporary folder named by process id and test name, so tests run as
// separate processes never share store, .reg or output files.
class RegeditTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nimbo-regedit-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removed before creating so files from an earlier run with the same process id and test name
    // cannot leak in.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // An assertion in SetUp stops the test before any call when the tool binary is missing,
    // printing the path that was looked for.
    ASSERT_TRUE(fs::exists(regtest::RegeditPath())) << regtest::RegeditPath();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // NIMBO_REGISTRY points the tool at `store`, so every store file acts as a separate registry;
  // the tool's output is collected through a file in dir_.
  RunResult Regedit(const std::vector<std::string>& args, const fs::path& store) {
    std::vector<std::string> argv = {regtest::RegeditPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return regtest::Run(argv, {{"NIMBO_REGISTRY", store.string()}}, dir_);
  }
  fs::path dir_;
};

// Imports the device file into one store, exports the Render key, imports that export into a
// second store, and expects the two registries to match.
TEST_F(RegeditTool, ExportAndSilentImportCarryTheRenderKeyBetweenStores) {
  const fs::path first = dir_ / "first.dat";
  WriteFileBytes(dir_ / "devices.reg", registry::EncodeRegFile(kDevices));
  RunResult r = Regedit({"/s", (dir_ / "devices.reg").string()}, first);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "") << "a silent import says nothing";

  const fs::path backup = dir_ / "Audio_Render.Reg";
  r = Regedit({"/e", backup.string(), std::string(kRender)}, first);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Compared byte for byte: kDevices is laid out as the registry editor writes it, so the export
  // must reproduce the encoded input exactly.
  EXPECT_EQ(ReadFileBytes(backup), registry::EncodeRegFile(kDevices)) << "the export is the registry editor's file";

  const fs::path second = dir_ / "second.dat";
  r = Regedit({"/s", backup.string()}, second);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  posix::PosixRegistry a(first);
  posix::PosixRegistry b(second);
  registry::Store copy_a;
  registry::Store copy_b;
  // Each registry is copied into a plain Store by exporting and re-importing it inside Read, so
  // the two can be compared with ==.
  a.Read([&](const registry::Store& s) { registry::ImportText(copy_a, registry::ExportAll(s)); });
  b.Read([&](const registry::Store& s) { registry::ImportText(copy_b, registry::ExportAll(s)); });
  EXPECT_TRUE(copy_a == copy_b);
  // Any file in the folder whose name contains ".part" after the three runs is reported as a
  // leftover.
  for (const fs::path& p : fs::directory_iterator(dir_)) {
    EXPECT_EQ(p.filename().string().find(".part"), std::string::npos) << "leftover " << p;
  }
}

TEST_F(RegeditTool, RestoringTheBackupPutsBackTheValuesItHolds) {
  // Like the exit sequence: back up, change the device, import the backup.
  const fs::path store = dir_ / "reg.dat";
  WriteFileBytes(dir_ / "devices.reg", registry::EncodeRegFile(kDevices));
  ASSERT_EQ(Regedit({"/s", (dir_ / "devices.reg").string()}, store).exit_code, 0);
  const fs::path backup = dir_ / "Audio_Render.Reg";
  ASSERT_EQ(Regedit({"/e", backup.string(), std::string(kRender)}, store).exit_code, 0);

  const std::string fx =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{0a1b}\\FxProperties";
  {
    posix::PosixRegistry reg(store);
    platform::Registry::Key key = 0;
    // CreateKey returns 0 here and opens the FxProperties key that the first import already
    // created.
    ASSERT_EQ(reg.CreateKey(RegRoot::LocalMachine, fx, key), 0);
    // Value ",1" is changed to data different from the backup's, and ",6", which the backup does
    // not hold, is added.
    reg.SetValue(key, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", platform::RegType::Sz,
                 Sz(u"{EACD2258-FCAC-4FF4-B36D-419E924A6D79}"));
    reg.SetValue(key, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6", platform::RegType::Sz,
                 Sz(u"{637c490d-eee3-4c0a-973f-371958802da2}"));
    reg.CloseKey(key);
  }
  ASSERT_EQ(Regedit({"/s", backup.string()}, store).exit_code, 0);

  posix::PosixRegistry reg(store);
  platform::Registry::Key key = 0;
  ASSERT_EQ(reg.OpenKey(RegRoot::LocalMachine, fx, platform::reg_access::kRead, key), 0);
  platform::RegValue v;
  ASSERT_EQ(reg.QueryValue(key, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", v), 0);
  // The expected data includes the terminating NUL, so the import must store the file's string
  // with its terminator.
  EXPECT_EQ(v.data, Sz(u"{62dc1a93-ae24-464c-a43e-452f824c4250}")) << "restored";
  // The import sets what the file holds; a value added since stays (as with regedit).
  EXPECT_EQ(reg.QueryValue(key, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6", v), 0);
  reg.CloseKey(key);
}

TEST_F(RegeditTool, FailuresGiveANonZeroStatusAndAMessage) {
  const fs::path store = dir_ / "reg.dat";
  // The store is filled first so the export cases fail against a real registry, e.g. a missing
  // subkey under an existing Render key.
  WriteFileBytes(dir_ / "devices.reg", registry::EncodeRegFile(kDevices));
  ASSERT_EQ(Regedit({"/s", (dir_ / "devices.reg").string()}, store).exit_code, 0);

  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string message;
  };
  // noheader.reg has valid entries but no header line; odd.reg is a UTF-16 byte order mark
  // followed by one byte, an odd length.
  WriteFileBytes(dir_ / "noheader.reg", registry::EncodeRegFile("[HKEY_CURRENT_USER\\X]\r\n\"a\"=dword:1\r\n"));
  WriteFileBytes(dir_ / "odd.reg", Bytes{0xFF, 0xFE, 'W'});
  // Each case must exit with status 1 and print output containing its message fragment as a
  // substring.
  const std::vector<Case> cases = {
      {"missing key", {"/e", (dir_ / "out.reg").string(), std::string(kRender) + "\\{none}"}, "does not exist"},
      {"unknown root", {"/e", (dir_ / "out.reg").string(), "HKEY_NOWHERE\\X"}, "unknown root"},
      {"unwritable file", {"/e", (dir_ / "no" / "such" / "dir.reg").string(), std::string(kRender)}, "cannot"},
      {"missing file", {"/s", (dir_ / "missing.reg").string()}, "cannot open"},
      {"no header", {"/s", (dir_ / "noheader.reg").string()}, "not a registry file"},
      {"not text", {"/s", (dir_ / "odd.reg").string()}, "not a registry file"},
      {"no arguments", {}, "usage"},
      {"unknown switch", {"/q", "x"}, "usage"},
  };
  for (const Case& c : cases) {
    const RunResult r = Regedit(c.args, store);
    EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
    // Checked after every case, so no failed command, export or not, may leave out.reg behind.
    EXPECT_FALSE(fs::exists(dir_ / "out.reg")) << c.what;
  }
  // Nothing of the refused imports arrived.
  posix::PosixRegistry reg(store);
  platform::Registry::Key key = 0;
  // The key from noheader.reg must be absent, proving a file refused for its header writes
  // nothing.
  EXPECT_EQ(reg.OpenKey(RegRoot::CurrentUser, "X", platform::reg_access::kRead, key), platform::win_error::kFileNotFound);
}

TEST_F(RegeditTool, ADamagedFileImportsItsGoodEntriesAndReportsTheBadLines) {
  const fs::path store = dir_ / "reg.dat";
  WriteFileBytes(dir_ / "damaged.reg", registry::EncodeRegFile(Crlf("Windows Registry Editor Version 5.00\n"
                                                              "\n"
                                                              "[HKEY_CURRENT_USER\\Good]\n"
                                                              "\"a\"=dword:00000001\n"
                                                              "\"b\"=hex:zz\n"
                                                              "\"c\"=\"ok\"\n")));
  const RunResult r = Regedit({"/s", (dir_ / "damaged.reg").string()}, store);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("damaged.reg:5:"), std::string::npos) << r.output;
  posix::PosixRegistry reg(store);
  platform::Registry::Key key = 0;
  ASSERT_EQ(reg.OpenKey(RegRoot::CurrentUser, "Good", platform::reg_access::kRead, key), 0);
  std::vector<std::string> names;
  std::string name;
  // Values are enumerated by index until EnumValue fails; "a" and "c" in that order show the
  // entries before and after the bad line were both kept.
  for (std::uint32_t i = 0; reg.EnumValue(key, i, name) == 0; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
  reg.CloseKey(key);
}

TEST_F(RegeditTool, SeveralImportsAtOnceAllArrive) {
  constexpr int kCopies = 4;
  constexpr int kValues = 40;
  const fs::path store = dir_ / "reg.dat";
  for (int p = 0; p < kCopies; ++p) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Shared]\r\n";
    for (int i = 0; i < kValues; ++i) {
      // Names p<p>v<i> differ between copies, and "0000000" plus one digit gives the eight hex
      // digits of a dword for p from 0 to 3.
      text += "\"p" + std::to_string(p) + "v" + std::to_string(i) + "\"=dword:0000000" + std::to_string(p) + "\r\n";
    }
    // Every file also creates its own empty key Own<p>, checked after all imports finish.
    text += "\r\n[HKEY_CURRENT_USER\\Own" + std::to_string(p) + "]\r\n\r\n";
    WriteFileBytes(dir_ / ("in" + std::to_string(p) + ".reg"), registry::EncodeRegFile(text));
  }
  std::vector<pid_t> pids;
  for (int p = 0; p < kCopies; ++p) {
    // Each child runs the tool (Run forks again) and exits with the tool's status, so all four
    // imports overlap and the parent reads each result from waitpid.
    const pid_t pid = ::fork();
    if (pid == 0) {
      const RunResult r = Regedit({"/s", (dir_ / ("in" + std::to_string(p) + ".reg")).string()}, store);
      ::_exit(r.exit_code);
    }
    pids.push_back(pid);
  }
  for (const pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  posix::PosixRegistry reg(store);
  platform::Registry::Key key = 0;
  ASSERT_EQ(reg.OpenKey(RegRoot::CurrentUser, "Shared", platform::reg_access::kRead, key), 0);
  std::uint32_t count = 0;
  std::string name;
  while (reg.EnumValue(key, count, name) == 0) ++count;
  // 4 copies of 40 values give 160; fewer means values from some import did not arrive.
  EXPECT_EQ(count, static_cast<std::uint32_t>(kCopies * kValues));
  reg.CloseKey(key);
  for (int p = 0; p < kCopies; ++p) {
    ASSERT_EQ(reg.OpenKey(RegRoot::CurrentUser, "Own" + std::to_string(p), platform::reg_access::kRead, key), 0);
    reg.CloseKey(key);
  }
}

}  // namespace
}  // namespace nimbo
