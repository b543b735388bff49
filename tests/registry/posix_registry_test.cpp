// The persistent registry: it keeps its data across instances and processes,
// several processes write at once without losing updates, a process killed in
// the middle of a save never leaves a half-written store, and a damaged or
// unwritable store gives errors, not crashes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "platform/posix/posix_registry.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/store_file.h"
#include "platform/text.h"
#include "support/files.h"

namespace nimbo::posix {
namespace {

namespace fs = std::filesystem;
using ::nimbo::testing::ReadFileBytes;
namespace win_error = platform::win_error;
namespace reg_access = platform::reg_access;
using platform::Bytes;
using platform::RegRoot;
using platform::RegType;
using platform::RegValue;
using Key = platform::Registry::Key;

constexpr RegRoot kLM = RegRoot::LocalMachine;

// Encodes a 32-bit value as its four little-endian bytes, the layout a DWORD value holds:
// 0x00000102 becomes {02, 01, 00, 00}.
Bytes Dword(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// UTF-16 bytes of the text followed by two zero bytes, one terminating NUL unit, so u"C:\\N" gives
// 4 units of 2 bytes plus 2, which is 10 bytes.
Bytes Sz(std::u16string_view text) {
  Bytes b = platform::Utf16ToBytes(text);
  b.push_back(0);
  b.push_back(0);
  return b;
}

// Creates or opens the key under HKLM, sets one value and closes the key whether or not the set
// worked; it returns the first code that was not kSuccess, so a failed create never reaches
// SetValue.
long Write(PosixRegistry& reg, std::string_view path, std::string_view name, const Bytes& data,
           RegType type = RegType::Dword) {
  Key key = 0;
  long rc = reg.CreateKey(kLM, path, key);
  if (rc != win_error::kSuccess) return rc;
  rc = reg.SetValue(key, name, type, data);
  reg.CloseKey(key);
  return rc;
}

// Opens the key read-only and queries one value; a missing key and a failed query both give
// nullopt, so tests compare against a whole RegValue (type and bytes) or nothing.
std::optional<RegValue> Read(PosixRegistry& reg, std::string_view path, std::string_view name) {
  Key key = 0;
  if (reg.OpenKey(kLM, path, reg_access::kRead, key) != win_error::kSuccess) return std::nullopt;
  RegValue v;
  const long rc = reg.QueryValue(key, name, v);
  reg.CloseKey(key);
  if (rc != win_error::kSuccess) return std::nullopt;
  return v;
}

// Each test gets its own folder below the temp directory, named by process id and test name and
// wiped before and after, so reruns and parallel test processes never share a store.
class PosixRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nimbo-posixreg-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The state folder does not exist at first, so the first save also has to create it.
    store_ = dir_ / "state" / "registry.dat";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path store_;
};

TEST_F(PosixRegistryTest, DataOutlivesTheInstanceThatWroteIt) {
  {
    PosixRegistry reg(store_);
    EXPECT_FALSE(fs::exists(store_)) << "nothing is written before the first change";
    ASSERT_EQ(Write(reg, "SOFTWARE\\MivexEqualizer", "InstallPath", Sz(u"C:\\N"), RegType::Sz),
              win_error::kSuccess);
    ASSERT_EQ(Write(reg, "SOFTWARE\\MivexEqualizer\\Child APOs\\{장치}", "Version", Dword(2)), win_error::kSuccess);
  }
  ASSERT_TRUE(fs::exists(store_));
  EXPECT_FALSE(fs::exists(store_.string() + ".tmp")) << "the write-aside file is renamed into place";
  PosixRegistry again(store_);
  // Lower-case path and name still find the mixed-case entries, so lookups ignore case.
  EXPECT_EQ(Read(again, "software\\mivexequalizer", "installpath"),
            (RegValue{RegType::Sz, Sz(u"C:\\N")}));
  EXPECT_EQ(Read(again, "SOFTWARE\\MivexEqualizer\\Child APOs\\{장치}", "Version"), (RegValue{RegType::Dword, Dword(2)}));
  // The stored file is a complete store.
  const auto loaded = registry::DeserializeStore(ReadFileBytes(store_));
  ASSERT_TRUE(loaded);
  EXPECT_NE(loaded->store.Find(kLM, "SOFTWARE\\MivexEqualizer\\Child APOs"), nullptr);
}

// Two instances share one file: a key handle opened in a stays valid while b saves, and each call
// through it reads the latest saved state, not what a held before.
TEST_F(PosixRegistryTest, EveryCallSeesWhatAnotherInstanceSavedJustBefore) {
  PosixRegistry a(store_);
  PosixRegistry b(store_);
  ASSERT_EQ(Write(a, "Shared", "v", Dword(1)), win_error::kSuccess);
  Key key = 0;
  ASSERT_EQ(a.OpenKey(kLM, "Shared", reg_access::kRead, key), win_error::kSuccess);

  ASSERT_EQ(Write(b, "Shared", "v", Dword(2)), win_error::kSuccess);
  RegValue v;
  ASSERT_EQ(a.QueryValue(key, "v", v), win_error::kSuccess);
  EXPECT_EQ(v.data, Dword(2));
  ASSERT_EQ(Write(b, "Shared", "w", Dword(3)), win_error::kSuccess);
  std::string name;
  ASSERT_EQ(a.EnumValue(key, 1, name), win_error::kSuccess);
  EXPECT_EQ(name, "w");

  ASSERT_EQ(b.DeleteKey(kLM, "Shared"), win_error::kSuccess);
  // Once b deletes the key, a's open handle reports kKeyDeleted instead of reading stale data.
  EXPECT_EQ(a.QueryValue(key, "v", v), win_error::kKeyDeleted);
  ASSERT_EQ(Write(b, "Shared", "v", Dword(4)), win_error::kSuccess);
  EXPECT_EQ(a.QueryValue(key, "v", v), win_error::kKeyDeleted) << "a new key of the same name is another key";
  a.CloseKey(key);
}

// DefaultStorePath picks NIMBO_REGISTRY when it is set and not empty, else
// XDG_STATE_HOME/nimbo/registry.dat, else HOME/.local/state/nimbo/registry.dat; the third case
// shows that an empty variable counts as unset.
TEST_F(PosixRegistryTest, TheStoreFileComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> nimbo_registry, xdg_state_home, home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/x/reg.dat", "/state", "/home/u", "/x/reg.dat"},
      {std::nullopt, "/state", "/home/u", "/state/nimbo/registry.dat"},
      {"", "", "/home/u", "/home/u/.local/state/nimbo/registry.dat"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/state/nimbo/registry.dat"},
  };
  const auto saved = [](const char* n) -> std::optional<std::string> {
    const char* v = std::getenv(n);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto set = [](const char* n, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(n, v->c_str(), 1);
    } else {
      ::unsetenv(n);
    }
  };
  // The real values are saved first and put back after the loop; the checks use EXPECT, so the
  // loop always finishes and the restore always runs.
  const auto old_reg = saved("NIMBO_REGISTRY");
  const auto old_xdg = saved("XDG_STATE_HOME");
  const auto old_home = saved("HOME");
  for (const Case& c : cases) {
    set("NIMBO_REGISTRY", c.nimbo_registry);
    set("XDG_STATE_HOME", c.xdg_state_home);
    set("HOME", c.home);
    EXPECT_EQ(PosixRegistry::DefaultStorePath(), fs::path(c.expected));
  }
  set("NIMBO_REGISTRY", old_reg);
  set("XDG_STATE_HOME", old_xdg);
  set("HOME", old_home);
}

// Runs `body` in a child process; returns its pid. The child exits with the
// body's result.
template <typename F>
pid_t Spawn(F body) {
  // _exit ends the child without running static destructors or flushing stdio buffers inherited
  // from the parent, so nothing of the parent's state is written twice; only the low 8 bits of the
  // body's result reach the parent.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit yields its code, death by a signal yields 100 plus the signal number, so SIGKILL
  // (9) gives 109, and anything else gives 100.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TEST_F(PosixRegistryTest, ProcessesWritingAtOnceLoseNoUpdate) {
  // Both writers add values to the same key and bump one shared counter with
  // read-modify-write under Change(); an unlocked or stale read would lose
  // values or counts. In the second round the lock file is removed after both
  // have opened it: they must still exclude each other.
  constexpr int kWrites = 25;
  // Round one keeps the lock file; round two deletes it between the children's warm-up and their
  // writes.
  for (const bool remove_lock_file : {false, true}) {
    SCOPED_TRACE(remove_lock_file ? "lock file removed under the writers" : "plain");
    // Each round starts with no state folder, so the counter begins at zero and the final count of
    // 50 belongs to this round alone.
    fs::remove_all(store_.parent_path());
    // ready carries one byte from each child once it has opened and written the store; go releases
    // both children together when the parent writes two bytes.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
      // After fork the child owns copies of the pipe descriptors and closes the ends it does not
      // use; codes 90 to 92 mark setup failures, while any other nonzero result counts failed
      // writes.
      children.push_back(Spawn([&, p] {
        ::close(go[1]);
        ::close(ready[0]);
        PosixRegistry reg(store_);
        // The warm-up write makes each child open the store, and with it the lock file that the
        // second round removes, before it reports ready.
        if (Write(reg, "Warm", "p" + std::to_string(p), Dword(1)) != win_error::kSuccess) return 91;
        if (::write(ready[1], "r", 1) != 1) return 92;
        char c = 0;
        // Blocks until the parent writes to go; read returns 0 if the parent closes the pipe
        // without writing, and the child then exits with 90.
        if (::read(go[0], &c, 1) != 1) return 90;
        int failures = 0;
        for (int i = 0; i < kWrites; ++i) {
          if (Write(reg, "Busy", "p" + std::to_string(p) + "-" + std::to_string(i),
                    Dword(static_cast<std::uint32_t>(i))) != win_error::kSuccess) {
            ++failures;
          }
          // Reading, incrementing and writing the counter happen inside one Change, so with
          // working exclusion the two children's 25 increments each add up to 50.
          const long rc = reg.Change([](registry::Store& store) {
            registry::Key* key = nullptr;
            store.Create(kLM, "Busy", key);
            const RegValue* old = key->FindValue("counter");
            // Only the two low bytes are read, which is enough because the counter never exceeds 2
            // × 25 = 50.
            const std::uint32_t n = old ? old->data[0] | (old->data[1] << 8) : 0;
            key->SetValue("counter", RegValue{RegType::Dword, Dword(n + 1)});
            return true;
          });
          if (rc != win_error::kSuccess) ++failures;
        }
        return failures;
      }));
    }
    ::close(go[0]);
    ::close(ready[1]);
    char c = 0;
    // The parent waits for both ready bytes, so both children hold the store open before the lock
    // file is removed.
    for (int p = 0; p < 2; ++p) ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    if (remove_lock_file) {
      // Removing the lock file fails the test if it was never created, which shows the warm-up
      // writes made it.
      ASSERT_TRUE(fs::remove(store_.string() + ".lock"));
    }
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    ::close(go[1]);
    for (const pid_t pid : children) EXPECT_EQ(ExitCode(pid), 0);

    PosixRegistry reg(store_);
    // Any lost read-modify-write would leave the counter below 50, and any lost value would fail
    // one of the per-name checks below.
    EXPECT_EQ(Read(reg, "Busy", "counter"), (RegValue{RegType::Dword, Dword(2 * kWrites)}));
    for (int p = 0; p < 2; ++p) {
      for (int i = 0; i < kWrites; ++i) {
        const std::string name = "p" + std::to_string(p) + "-" + std::to_string(i);
        EXPECT_EQ(Read(reg, "Busy", name), (RegValue{RegType::Dword, Dword(static_cast<std::uint32_t>(i))})) << name;
      }
    }
  }
}

TEST_F(PosixRegistryTest, AProcessKilledWhileSavingNeverLeavesAHalfWrittenStore) {
  // The writer reports each completed write over a pipe; it is killed at an
  // arbitrary point of a later save. Its big values make every save long.
  std::mt19937 rng(7);
  // Count of values known to be saved, carried across rounds; each new writer continues numbering
  // from it, so the key collects v0, v1, ... in order.
  std::size_t acknowledged = 0;
  for (int round = 0; round < 8; ++round) {
    int ack[2];
    ASSERT_EQ(::pipe(ack), 0);
    const std::size_t first = acknowledged;
    const pid_t pid = Spawn([&] {
      ::close(ack[0]);
      PosixRegistry reg(store_);
      for (std::size_t i = first;; ++i) {
        // Every value is 50000 bytes filled with the low byte of its index, so a truncated or
        // mixed-up value is caught by the byte comparison below.
        Bytes data(50000, static_cast<std::uint8_t>(i));
        if (Write(reg, "Crash", "v" + std::to_string(i), data, RegType::Binary) != win_error::kSuccess) return 1;
        if (::write(ack[1], "+", 1) != 1) return 2;
      }
    });
    ::close(ack[1]);
    // Waits for 1 to 3 acknowledgements chosen by the fixed-seed generator, then kills the writer
    // somewhere inside a later save.
    const std::size_t wait_for = 1 + rng() % 3;
    char c = 0;
    for (std::size_t i = 0; i < wait_for; ++i) ASSERT_EQ(::read(ack[0], &c, 1), 1);
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so ExitCode must report 100 + SIGKILL.
    EXPECT_EQ(ExitCode(pid), 100 + SIGKILL);
    // Acknowledgements already on their way count too.
    while (::read(ack[0], &c, 1) == 1) ++acknowledged;
    ::close(ack[0]);
    // The acknowledgements read in the wait loop were not counted by the drain above, so they are
    // added here.
    acknowledged += wait_for;

    const auto loaded = registry::DeserializeStore(ReadFileBytes(store_));
    ASSERT_TRUE(loaded) << "round " << round << ": the store file is not a complete store";
    const registry::Key* key = loaded->store.Find(kLM, "Crash");
    ASSERT_NE(key, nullptr);
    // Every acknowledged write is there, with its whole data; at most the one
    // in flight may have made it too.
    ASSERT_GE(key->values().size(), acknowledged);
    // At most one extra value is allowed: the save that completed but whose acknowledgement the
    // kill cut off.
    ASSERT_LE(key->values().size(), acknowledged + 1);
    // The values must be exactly v0 to v(n-1), each with its full data; a gap would mean a saved
    // write was lost.
    for (std::size_t i = 0; i < key->values().size(); ++i) {
      const RegValue* v = key->FindValue("v" + std::to_string(i));
      ASSERT_NE(v, nullptr) << i;
      ASSERT_EQ(v->data, Bytes(50000, static_cast<std::uint8_t>(i))) << i;
    }
    // The next round resumes from the real count, which includes an unacknowledged write that did
    // reach the file, so names stay contiguous.
    acknowledged = key->values().size();
  }
  // A leftover write-aside file of a killed writer does not stand in the way.
  PosixRegistry reg(store_);
  EXPECT_EQ(Write(reg, "Crash", "after", Dword(1)), win_error::kSuccess);
}

// A store file that fails to deserialize reads as empty, then is moved aside unchanged when the
// first change is saved.
TEST_F(PosixRegistryTest, ADamagedStoreReadsAsEmptyAndIsKeptAsideAtTheNextChange) {
  fs::create_directories(store_.parent_path());
  const std::string garbage = "NIMBOREG this is not a store";
  std::ofstream(store_, std::ios::binary) << garbage;
  PosixRegistry reg(store_);
  Key key = 0;
  // With the damaged file every key is missing, so opening reports kFileNotFound rather than an
  // error about the file.
  EXPECT_EQ(reg.OpenKey(kLM, "Anything", reg_access::kRead, key), win_error::kFileNotFound);
  ASSERT_EQ(Write(reg, "Fresh", "v", Dword(1)), win_error::kSuccess);
  // The old bytes are kept unchanged in the .damaged file next to the store, and a new, complete
  // store replaces the original.
  const Bytes aside = ReadFileBytes(store_.string() + ".damaged");
  EXPECT_EQ(std::string(aside.begin(), aside.end()), garbage);
  ASSERT_TRUE(registry::DeserializeStore(ReadFileBytes(store_)));
  EXPECT_EQ(Read(reg, "Fresh", "v"), (RegValue{RegType::Dword, Dword(1)}));

  // A flipped bit anywhere is caught by the checksum.
  Bytes bytes = ReadFileBytes(store_);
  // Flips bit 4 of the middle byte of a valid store, which DeserializeStore must reject.
  bytes[bytes.size() / 2] ^= 0x10;
  EXPECT_FALSE(registry::DeserializeStore(bytes));
}

TEST_F(PosixRegistryTest, AChangeThatCannotBeSavedIsRefusedAndForgotten) {
  PosixRegistry reg(store_);
  ASSERT_EQ(Write(reg, "Keep", "v", Dword(1)), win_error::kSuccess);
  // A folder where the write-aside file must go makes every save fail.
  fs::create_directories(store_.string() + ".tmp");
  // The save fails, so the call reports kAccessDenied and last_error carries a message.
  EXPECT_EQ(Write(reg, "Keep", "v", Dword(2)), win_error::kAccessDenied);
  EXPECT_FALSE(reg.last_error().empty());
  EXPECT_EQ(Read(reg, "Keep", "v"), (RegValue{RegType::Dword, Dword(1)})) << "the unsaved change is dropped";
  EXPECT_EQ(reg.DeleteKey(kLM, "Keep"), win_error::kAccessDenied);
  fs::remove(store_.string() + ".tmp");
  // With the folder gone the value still reads 1, showing that neither refused change reached the
  // file.
  EXPECT_EQ(Read(reg, "Keep", "v"), (RegValue{RegType::Dword, Dword(1)}));

  // A store below a plain file cannot even get its folder.
  const fs::path blocker = dir_ / "file";
  std::ofstream(blocker) << "x";
  // The store's parent path runs through a regular file, so its folder can never be created.
  PosixRegistry nowhere(blocker / "sub" / "registry.dat");
  Key key = 0;
  EXPECT_EQ(nowhere.CreateKey(kLM, "A", key), win_error::kAccessDenied);
  // Without a store file, opening is a plain kFileNotFound, while creating surfaces the failed
  // save as kAccessDenied.
  EXPECT_EQ(nowhere.OpenKey(kLM, "A", reg_access::kRead, key), win_error::kFileNotFound);
}

TEST_F(PosixRegistryTest, ChangeAppliesAllOrNothing) {
  PosixRegistry reg(store_);
  ASSERT_EQ(Write(reg, "Base", "v", Dword(1)), win_error::kSuccess);
  // A change that gives up leaves no trace, even of what it did before.
  ASSERT_EQ(reg.Change([](registry::Store& store) {
    registry::Key* key = nullptr;
    store.Create(kLM, "Base\\Half", key);
    // Returning false discards the key created above, yet Change itself still returns kSuccess.
    return false;
  }),
            win_error::kSuccess);
  Key key = 0;
  EXPECT_EQ(reg.OpenKey(kLM, "Base\\Half", reg_access::kRead, key), win_error::kFileNotFound);

  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Base\\Imported]\r\n\"x\"=dword:00000005\r\n";
  // ImportText's ok() decides whether the imported keys are kept and saved.
  ASSERT_EQ(reg.Change([&](registry::Store& store) { return registry::ImportText(store, text).ok(); }),
            win_error::kSuccess);
  // A second instance reads the file, so the import was saved and not just held in memory.
  PosixRegistry other(store_);
  EXPECT_EQ(Read(other, "Base\\Imported", "x"), (RegValue{RegType::Dword, Dword(5)}));
  std::optional<std::string> exported;
  ASSERT_EQ(other.Read([&](const registry::Store& store) { exported = registry::ExportKey(store, kLM, "Base"); }),
            win_error::kSuccess);
  ASSERT_TRUE(exported);
  EXPECT_NE(exported->find("[HKEY_LOCAL_MACHINE\\Base\\Imported]\r\n\"x\"=dword:00000005"), std::string::npos);
}

}  // namespace
}  // namespace nimbo::posix
