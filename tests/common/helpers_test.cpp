// The small helpers of common/ on the fake platform: files and versions, COM registration,
// identity, downloads, JSON log text and payload extraction.
#include "common/downloads.h"
#include "common/folders.h"
#include "common/json_text.h"
#include "common/payloads.h"
#include "common/server_dll.h"
#include "common/system_identity.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/shared_state.h"
#include "support/fake_platform_test.h"

namespace nimbo::common {
namespace {

using platform::HttpError;

// Clears the shared State before each test and again after it, so a stored PublicIP or AppDir
// cannot carry into the next test. The base TearDown runs last.
class ToolboxTest : public nimbo::testing::FakePlatformTest {
 protected:
  void SetUp() override { State().Reset(); }
  void TearDown() override {
    State().Reset();
    FakePlatformTest::TearDown();
  }
};

TEST_F(ToolboxTest, AppVersionIsTheFixedFileVersionOrZeros) {
  fake.files.SetFileVersion("/app/nimbo.exe", {1, 0, 2210, 91});
  fake.files.AddFile("/app/plain.txt", "text");
  EXPECT_EQ(GetAppVersionStr("/app/nimbo.exe"), "1.0.2210.91");
  // A file without a version resource and a file that is missing both give the same all-zero text.
  EXPECT_EQ(GetAppVersionStr("/app/plain.txt"), "0.0.0.0");
  EXPECT_EQ(GetAppVersionStr("/app/missing.exe"), "0.0.0.0");
  EXPECT_TRUE(fake.debug.Lines().empty());  // the failure line is disabled
}

TEST_F(ToolboxTest, DeleteDirectoryTreeRemovesTheTreeButNotAMissingOrOverlongFolder) {
  fake.files.AddFile("/data/eq_data/config/equalizer.txt", "x");
  // Removes the whole folder with its nested file but keeps its parent folder.
  EXPECT_TRUE(DeleteDirectoryTree("/data/eq_data"));
  EXPECT_FALSE(fake.files.Exists("/data/eq_data"));
  EXPECT_TRUE(fake.files.IsDirectory("/data"));

  fake.log.Clear();
  EXPECT_FALSE(DeleteDirectoryTree("/data/eq_data"));
  EXPECT_FALSE(fake.log.Contains("DeleteTree"));  // the shell is not asked

  // A path the shell's buffer cannot hold is refused, not cut to a parent.
  const std::string deep = "/d/" + std::string(270, 'a');
  fake.files.AddDirectory(deep);
  EXPECT_FALSE(DeleteDirectoryTree(deep));
  EXPECT_TRUE(fake.files.IsDirectory(deep));

  fake.files.AddDirectory("/locked");
  fake.files.FailDeletes("/locked");
  // A delete the platform refuses makes the call return false.
  EXPECT_FALSE(DeleteDirectoryTree("/locked"));
}

TEST_F(ToolboxTest, SpecialFoldersAndDesktop) {
  EXPECT_EQ(GetSpecialFolderPath(platform::csidl::kAppData), fake::fake_paths::kAppData);
  fake.shell.SetSpecialFolder(platform::csidl::kLocalAppData, "/Users/user/Local/");
  // The trailing slash the shell returns is stripped from the result.
  EXPECT_EQ(GetSpecialFolderPath(platform::csidl::kLocalAppData), "/Users/user/Local");
  EXPECT_EQ(GetDesktopPath(), fake::fake_paths::kDesktop);

  fake.shell.SetDesktopFolderFails(true);
  try {
    GetDesktopPath();
    FAIL() << "no error raised";
  } catch (const std::runtime_error& e) {
    // The exception text names the platform call that failed, followed by the reason.
    EXPECT_STREQ(e.what(), "SHGetPathFromIDList failed : invalid pidl");
  }
}

TEST_F(ToolboxTest, RegisterServerDllNeedsTheEntryAndSOk) {
  fake.files.AddFile("/app/OtherEngine.dll");
  fake.files.AddFile("/app/other.dll");
  fake.files.AddFile("/app/failing.dll");
  fake.libraries.Register("OtherEngine.dll", {"DllRegisterServer", "DllUnregisterServer"});
  fake.libraries.Register("other.dll", {"DllRegisterServer"});
  fake.libraries.Register("failing.dll", {"DllRegisterServer"}, platform::hresult::kFail);

  // true calls DllRegisterServer and false calls DllUnregisterServer. A library is accepted only
  // when the entry is present and returns success.
  EXPECT_TRUE(RegisterServerDll("/app/OtherEngine.dll", true));
  EXPECT_TRUE(RegisterServerDll("/app/OtherEngine.dll", false));
  EXPECT_FALSE(RegisterServerDll("/app/other.dll", false));   // entry point missing
  EXPECT_FALSE(RegisterServerDll("/app/failing.dll", true));  // entry fails
  EXPECT_FALSE(RegisterServerDll("/app/absent.dll", true));   // cannot be loaded
  EXPECT_EQ(fake.libraries.LoadedCount(), 0);                  // every library freed
}

TEST_F(ToolboxTest, WindowsVersionAndArchitecture) {
  struct Case {
    std::uint32_t major;
    std::uint32_t minor;
    bool eight_or_later;
  };
  // 6.2 is the threshold. Major 10 passes even with minor 0, and 5.9 fails even though its minor
  // is above 2, so the major number is compared first.
  for (const Case c : {Case{6, 1, false}, Case{6, 2, true}, Case{6, 3, true}, Case{10, 0, true},
                       Case{5, 9, false}}) {
    fake.system.SetOsVersion(c.major, c.minor);
    EXPECT_EQ(IsWindows8OrLater(), c.eight_or_later) << c.major << "." << c.minor;
  }
  fake.system.SetWin64(false);
  EXPECT_FALSE(IsWin64());
  fake.system.SetWin64(true);
  EXPECT_TRUE(IsWin64());
}

TEST_F(ToolboxTest, MacAddressOfTheFirstAdapterWithOne) {
  fake.system.SetAdapters({{"loopback", {}},
                           {"tunnel", {}},
                           {"ethernet", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                           {"wifi", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}}});
  // Adapters without an address are skipped, and the first address found is written as uppercase
  // hex pairs joined by colons. The later wifi adapter is ignored.
  EXPECT_EQ(GetMacAddress(), "00:1A:2B:3C:4D:5E");

  fake.system.SetAdapters({{"loopback", {}}, {"tunnel", {}}});
  EXPECT_EQ(GetMacAddress(), "");
  fake.system.SetAdapters({});
  EXPECT_EQ(GetMacAddress(), "");
  fake.system.SetAdapters({{"ethernet", {0x0f}}});
  fake.system.SetAdaptersFail(true);
  // A failing adapter enumeration gives an empty string even though an adapter is configured.
  EXPECT_EQ(GetMacAddress(), "");
}

TEST_F(ToolboxTest, PublicIpIsReadFromTheLookupAndStored) {
  // With no override set, the lookup goes to this local address, and the "ip" member of the JSON
  // reply is both returned and stored.
  fake.http.Respond("http://127.0.0.1:18080/json", 200, R"({"ip":"198.51.100.23","country":"KR"})");
  EXPECT_EQ(GetPublicIP(), "198.51.100.23");
  EXPECT_EQ(State().PublicIP, "198.51.100.23");
  const auto requests = fake.http.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].connect_timeout_ms, 3000u);
  EXPECT_TRUE(fake.debug.Lines().empty());  // the response line is disabled

  // The environment variable replaces the lookup URL.
  fake.environment.SetVariable("NIMBO_IP_LOOKUP_URL", "https://lookup.example/json");
  fake.http.Respond("https://lookup.example/json", 200, R"({"ip":"203.0.113.9"})");
  EXPECT_EQ(GetPublicIP(), "203.0.113.9");
}

TEST_F(ToolboxTest, PublicIpFailuresLeaveTheStoredAddress) {
  const std::string url = "http://127.0.0.1:18080/json";
  State().PublicIP = "192.0.2.1";
  struct Case {
    const char* what;
    int status;
    const char* body;
  };
  for (const Case& c : {Case{"error status", 500, R"({"ip":"198.51.100.1"})"}, Case{"not json", 200, "<html>"},
                        Case{"no ip member", 200, R"({"addr":"x"})"}, Case{"empty ip", 200, R"({"ip":""})"},
                        Case{"array", 200, R"(["198.51.100.1"])"}, Case{"empty body", 200, ""}}) {
    // The earlier reply is forgotten so that each case sees only its own reply.
    fake.http.Forget(url);
    fake.http.Respond(url, c.status, c.body);
    EXPECT_EQ(GetPublicIP(), "") << c.what;
    // On every kind of failure, the address from an earlier lookup stays in State().
    EXPECT_EQ(State().PublicIP, "192.0.2.1") << c.what;
  }
  // No network: the transfer gives up after the connect time-out.
  fake.http.Forget(url);
  // The transfer fails with a time-out after 3000 ms on the fake's clock.
  fake.http.Fail(url, HttpError::Timeout, "timed out", 3000);
  const auto start = fake.loop.Now();
  EXPECT_EQ(GetPublicIP(), "");
  // Allows 100 ms above the 3000 ms connect time-out, so the call cannot have waited for a longer
  // default.
  EXPECT_LE(fake.loop.Now() - start, 3100u);
  EXPECT_EQ(State().PublicIP, "192.0.2.1");
}

TEST_F(ToolboxTest, DownloadClearsTheCacheAndPassesCredentials) {
  fake.files.AddDirectory("/tmp");
  fake.http.Respond("ftp://127.0.0.1:18021/nimbo_1.0.0.2.exe", 200, "MZ");
  EXPECT_TRUE(DownloadUrlToFile("ftp://127.0.0.1:18021/nimbo_1.0.0.2.exe", "/tmp/nimbo.exe", "user", "pw"));
  EXPECT_EQ(fake.files.Read("/tmp/nimbo.exe"), "MZ");
  EXPECT_GE(fake.http.ClearUrlCacheCount(), 1);
  // The URL cache is cleared before the download starts, so a cached copy of the file cannot be
  // returned.
  EXPECT_TRUE(fake.log.Before("ClearUrlCache", "DownloadToFile"));
  const auto downloads = fake.http.Downloads();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].user, "user");
  EXPECT_EQ(downloads[0].password, "pw");

  fake.http.Respond("http://x/missing", 404, "");
  EXPECT_FALSE(DownloadUrlToFile("http://x/missing", "/tmp/missing"));
  // A URL the fake was given no reply for fails in the same way as a 404.
  EXPECT_FALSE(DownloadUrlToFile("http://unreachable/", "/tmp/u"));
}

TEST(RegSzBytesTest, UnitsAreLittleEndianUtf16WithOneNul) {
  using platform::Bytes;
  // UTF-8 text becomes UTF-16 little-endian units followed by one zero unit, so even empty text
  // gives two bytes.
  EXPECT_EQ(platform::RegSzBytes(""), (Bytes{0, 0}));
  EXPECT_EQ(platform::RegSzBytes("A"), (Bytes{0x41, 0, 0, 0}));
  EXPECT_EQ(platform::RegSzBytes("\xED\x95\x9C"), (Bytes{0x5C, 0xD5, 0, 0}));                 // U+D55C
  EXPECT_EQ(platform::RegSzBytes("\xF0\x9F\x8E\xA7"), (Bytes{0x3C, 0xD8, 0xA7, 0xDF, 0, 0}));  // U+1F3A7, a pair
}

// The debug log builds a message only when it is written.
TEST_F(ToolboxTest, ADisabledLogLineIsNeverBuilt) {
  // The counter shows whether the message-building lambda ran at all.
  int built = 0;
  WriteDebugLog(false, [&] {
    ++built;
    return std::string("never");
  });
  EXPECT_EQ(built, 0);
  EXPECT_FALSE(fake.debug.Contains("never"));
  WriteDebugLog(true, [&] {
    ++built;
    return std::string("built once");
  });
  EXPECT_EQ(built, 1);
  EXPECT_TRUE(fake.debug.Contains("built once"));
}

TEST_F(ToolboxTest, FormatJsonTextIndentsObjectsOnly) {
  const std::string text = FormatJsonText(R"({"command":"walk","list":[1,2],"k":"\uD55C"})");
  EXPECT_NE(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("\"command\": \"walk\""), std::string::npos);
  EXPECT_NE(text.find("\xED\x95\x9C"), std::string::npos);
  // Only an object is formatted. An array, invalid text and empty text all give an empty string.
  EXPECT_EQ(FormatJsonText("[1,2]"), "");
  EXPECT_EQ(FormatJsonText("not json"), "");
  EXPECT_EQ(FormatJsonText(""), "");
}

class PayloadTest : public ToolboxTest {
 protected:
  // Registers the built archive bytes as a named payload for ExtractPayloadArchive to find.
  void AddArchive(const std::string& name, const fake::FakeZipBuilder& zip) {
    fake.payloads.Add(name, zip.Build());
  }
};

TEST_F(PayloadTest, ExtractsInArchiveOrderCreatingFolders) {
  AddArchive("EQ", fake::FakeZipBuilder()
                       .Dir("eq_data")
                       .File("eq_data/config/equalizer.txt", "Preamp: 0 dB")
                       .File("OtherEngine.dll", "dll"));
  fake.files.AddDirectory("/app");
  // The name "eq" finds the payload registered as "EQ", and the trailing slash on the target is
  // accepted. The "config" folder is created even though the archive lists only "eq_data".
  EXPECT_TRUE(ExtractPayloadArchive("eq", "/app/", true, "Extract_EQ_File"));
  EXPECT_EQ(fake.files.Read("/app/eq_data/config/equalizer.txt"), "Preamp: 0 dB");
  EXPECT_EQ(fake.files.Read("/app/OtherEngine.dll"), "dll");
  EXPECT_TRUE(fake.log.Before("WriteFile /app/eq_data/config/equalizer.txt", "WriteFile /app/OtherEngine.dll"));
}

TEST_F(PayloadTest, ReplaceOrKeepExistingFiles) {
  AddArchive("ICONS", fake::FakeZipBuilder().File("a.ico", "new").File("b.ico", "new"));
  fake.files.AddFile("/icons/a.ico", "old");

  // With replace set to false, the existing a.ico keeps its old content while the missing b.ico is
  // still written.
  EXPECT_TRUE(ExtractPayloadArchive("ICONS", "/icons", false, "Extract_Icon_File"));
  EXPECT_EQ(fake.files.Read("/icons/a.ico"), "old");
  EXPECT_EQ(fake.files.Read("/icons/b.ico"), "new");

  EXPECT_TRUE(ExtractPayloadArchive("ICONS", "/icons", true, "Extract_Icon_File"));
  EXPECT_EQ(fake.files.Read("/icons/a.ico"), "new");
}

TEST_F(PayloadTest, FirstErrorStopsAndKeepsEarlierMembers) {
  // The damaged second member stops extraction: the first member stays on disk and the third is
  // never written.
  AddArchive("EQ", fake::FakeZipBuilder().File("one.txt", "1").Damaged("two.txt").File("three.txt", "3"));
  fake.files.AddDirectory("/app");
  EXPECT_FALSE(ExtractPayloadArchive("EQ", "/app", true, "Extract_EQ_File"));
  EXPECT_EQ(fake.files.Read("/app/one.txt"), "1");
  EXPECT_FALSE(fake.files.Exists("/app/two.txt"));
  EXPECT_FALSE(fake.files.Exists("/app/three.txt"));
  EXPECT_TRUE(fake.debug.Lines().empty());  // the error line is disabled

  // An unwritable file stops it the same way.
  AddArchive("ICONS", fake::FakeZipBuilder().File("a.ico", "a").File("b.ico", "b").File("c.ico", "c"));
  fake.files.AddDirectory("/icons");
  // Only b.ico is made unwritable. a.ico must stay and c.ico must not be written, the same
  // stop-at-first-error rule.
  fake.files.FailWrites("/icons/b.ico");
  EXPECT_FALSE(ExtractPayloadArchive("ICONS", "/icons", true, "Extract_Icon_File"));
  EXPECT_EQ(fake.files.Read("/icons/a.ico"), "a");
  EXPECT_FALSE(fake.files.Exists("/icons/c.ico"));
}

TEST_F(PayloadTest, MissingOrBrokenArchiveExtractsNothing) {
  EXPECT_FALSE(ExtractPayloadArchive("NOPE", "/app", true, "Extract_EQ_File"));
  fake.payloads.Add("EQ", "this is not an archive");
  EXPECT_FALSE(ExtractPayloadArchive("EQ", "/app", true, "Extract_EQ_File"));
  // Neither an unknown name nor data that is not an archive leaves anything under the target.
  EXPECT_TRUE(fake.files.PathsUnder("/app").empty());
}

TEST_F(PayloadTest, MembersEscapingTheTargetAreRefusedWithADebugLine) {
  fake.files.AddDirectory("/app");
  // The bad names cover a parent step, a parent step after a subfolder, an absolute path, a
  // backslash parent step and a drive path.
  for (const char* bad : {"../evil.exe", "sub/../../evil.exe", "/etc/evil", "..\\evil.exe", "C:\\evil.exe"}) {
    fake.debug.Clear();
    // The bad member sits between two good ones, so the test shows both that earlier members are
    // kept and that extraction stops at the bad one.
    AddArchive("UPDATE_", fake::FakeZipBuilder().File("ok.txt", "ok").File(bad, "evil").File("after.txt", "x"));
    // Only "/app" exists, so "/app/inner" is created by the extraction itself.
    EXPECT_FALSE(ExtractPayloadArchive("UPDATE_", "/app/inner", true, "Extract_Kelunda_File")) << bad;
    EXPECT_TRUE(fake.debug.Contains("Extract_Kelunda_File : ")) << bad;
    EXPECT_TRUE(fake.debug.Contains(bad)) << bad;
    EXPECT_EQ(fake.files.Read("/app/inner/ok.txt"), "ok");
    EXPECT_FALSE(fake.files.Exists("/app/inner/after.txt"));
  }
  // Checks every path the fake holds, so a file written outside the target would also be found.
  for (const std::string& path : fake.files.AllPaths()) {
    EXPECT_EQ(path.find("evil"), std::string::npos) << path;
  }
}

// The updater runs elevated: it is unpacked into the administrators-only code
// folder, never beside a program a user may have copied anywhere, and an
// updater already there is replaced.
TEST_F(PayloadTest, UnpacksTheUpdaterIntoTheCodeFolderReplacingIt) {
  State().AppDir = "/Users/user/Desktop/Nimbo/";
  fake.files.AddFile("/ProgramData/Nimbo/update_.exe", "old updater");
  AddArchive("UPDATE_", fake::FakeZipBuilder().File("update_.exe", "new updater"));
  EXPECT_TRUE(UnpackUpdater());
  // The folder a user made first was moved aside with its content.
  EXPECT_EQ(fake.files.Read("/ProgramData/Nimbo/update_.exe"), "new updater");
  // The existing folder that was not admin-only was renamed with the ".untrusted" suffix, and its
  // old updater went with it.
  EXPECT_EQ(fake.files.Read("/ProgramData/Nimbo.untrusted/update_.exe"), "old updater");
  EXPECT_FALSE(fake.files.Exists("/Users/user/Desktop/Nimbo/update_.exe"));
  EXPECT_TRUE(fake.files.IsAdminOnlyFolder(platform::PathFromUtf8("/ProgramData/Nimbo")));

  fake.files.AddFile("/ProgramData/Nimbo/update_.exe", "left by the last update");
  EXPECT_TRUE(UnpackUpdater());
  EXPECT_EQ(fake.files.Read("/ProgramData/Nimbo/update_.exe"), "new updater");

  // Without the code folder nothing is unpacked.
  fake.files.Remove("/ProgramData/Nimbo");
  // The folder is removed and its re-creation made to fail, so no code folder can exist.
  fake.files.FailCreates("/ProgramData/Nimbo");
  EXPECT_FALSE(UnpackUpdater());
  EXPECT_FALSE(fake.files.Exists("/ProgramData/Nimbo"));
}

// Whether the program's own folder may hold code: the fake's folders below
// "/Users" are a user's, "/Program Files" the administrators'.
TEST_F(PayloadTest, OnlyAnAdministratorsProgramFolderHoldsTrustedCode) {
  const std::pair<const char*, bool> cases[] = {
      {"/Program Files/Nimbo/", true},
      {"/Users/user/Downloads/Nimbo/", false},
      {"", false},
  };
  for (const auto& [app_dir, trusted] : cases) {
    // The empty case gets no folder, and with an empty AppDir the folder is still not trusted.
    if (*app_dir != '\0') fake.files.AddDirectory(app_dir);
    State().AppDir = app_dir;
    EXPECT_EQ(AppDirHoldsTrustedCode(), trusted) << app_dir;
  }
}

}  // namespace
}  // namespace nimbo::common
