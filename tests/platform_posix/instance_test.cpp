// Single instance and hand-off between real processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_event_loop.h"
#include "platform/posix/posix_instance.h"
#include "platform/text.h"
#include "test_support.h"

namespace nimbo::posix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

class PosixInstanceTest : public ::testing::Test {
 protected:
  PosixInstanceTest() : runtime_env_("XDG_RUNTIME_DIR", dir_.path().string()) {}

  TempDir dir_;
  ScopedEnv runtime_env_;  // the helper processes inherit it
};

TEST_F(PosixInstanceTest, LockFolderIsPrivate) {
  PosixInstanceChannel channel;
  auto lock = channel.Acquire("nimbo msedge nimbo");
  ASSERT_NE(lock, nullptr);
  const fs::path folder = dir_.path() / "nimbo";
  EXPECT_EQ(PosixInstanceChannel::DefaultFolder(), folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(folder / "nimbo msedge nimbo.lock"));
  // The same process asking again is refused too, as a second mutex owner
  // would see ERROR_ALREADY_EXISTS.
  EXPECT_EQ(channel.Acquire("nimbo msedge nimbo"), nullptr);
  lock.reset();
  EXPECT_NE(channel.Acquire("nimbo msedge nimbo"), nullptr);
  // A name with a slash stays inside the folder.
  EXPECT_NE(channel.Acquire("../escape"), nullptr);
  EXPECT_FALSE(fs::exists(dir_.path() / "escape.lock"));
}

// Every copy holds the machine-wide lock side by side; the first to take it
// learns it is alone, a later one that another copy runs. A folder that is
// not this user's own cannot tell.
TEST_F(PosixInstanceTest, TheMachineWideLockIsSharedAndSaysWhetherAnotherCopyHoldsIt) {
  PosixInstanceChannel first_copy;
  PosixInstanceChannel second_copy;
  platform::MachineLock first = first_copy.HoldMachineWide("nimbo running");
  EXPECT_EQ(first.state, platform::MachineLockState::kFirst);
  ASSERT_NE(first.hold, nullptr);
  platform::MachineLock second = second_copy.HoldMachineWide("nimbo running");
  EXPECT_EQ(second.state, platform::MachineLockState::kOthersRun);
  ASSERT_NE(second.hold, nullptr);
  // Either one still holding it is a running copy.
  first.hold.reset();
  EXPECT_EQ(first_copy.HoldMachineWide("nimbo running").state, platform::MachineLockState::kOthersRun);
  second.hold.reset();
  EXPECT_EQ(first_copy.HoldMachineWide("nimbo running").state, platform::MachineLockState::kFirst);
  // The session locks are another thing: the same name is free there.
  EXPECT_NE(first_copy.Acquire("nimbo running"), nullptr);

  // A link in place of the folder (someone else's, who could hold or drop
  // the lock file at will) cannot tell.
  fs::remove_all(dir_.path() / "nimbo");
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", dir_.path() / "nimbo");
  const platform::MachineLock untrusted = first_copy.HoldMachineWide("nimbo running");
  EXPECT_EQ(untrusted.state, platform::MachineLockState::kUntrusted);
  EXPECT_EQ(untrusted.hold, nullptr);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere"));
}

TEST_F(PosixInstanceTest, NoRunningWindowMeansFalse) {
  PosixInstanceChannel channel;
  EXPECT_FALSE(channel.SendToRunningWindow(100, u"{'command':'section'}"));
  // A socket left by a process that is gone is cleared away.
  fs::create_directories(dir_.path() / "nimbo");
  ::chmod((dir_.path() / "nimbo").c_str(), 0700);
  test::WriteText(dir_.path() / "nimbo" / "TfNimbo.999999999.sock", "");
  EXPECT_FALSE(channel.SendToRunningWindow(100, u"x"));
  EXPECT_FALSE(fs::exists(dir_.path() / "nimbo" / "TfNimbo.999999999.sock"));
}

TEST_F(PosixInstanceTest, SecondProcessHandsItsRecordToTheRunningCopy) {
  const fs::path out = dir_.path() / "received.txt";
  test::Child first({test::HelperPath(), "--instance", "nimbo msedge nimbo", out.string()});
  ASSERT_EQ(first.ReadLine(), "READY");

  PosixInstanceChannel channel;
  EXPECT_EQ(channel.Acquire("nimbo msedge nimbo"), nullptr);  // held by the other process
  // A copy under another name is a first copy of its own...
  EXPECT_NE(channel.Acquire("nimbo msedge soundbooster"), nullptr);

  // ...and still finds the running window, whatever its executable.
  const std::u16string text = platform::Utf8ToUtf16("{'command':'발소리 증폭 \\\\ \\' \" end'}");
  ASSERT_TRUE(channel.SendToRunningWindow(100, text));
  // The sender returns only after the receiver's handler ran.
  EXPECT_EQ(test::ReadText(out), "100\n" + platform::Utf16ToUtf8(text));
  EXPECT_EQ(first.Wait(), 0);

  EXPECT_NE(channel.Acquire("nimbo msedge nimbo"), nullptr);  // released with the process
  EXPECT_FALSE(channel.SendToRunningWindow(100, text));
}

TEST_F(PosixInstanceTest, OtherDwDataAndEmptyTextTravelUnchanged) {
  const fs::path out = dir_.path() / "received.txt";
  test::Child first({test::HelperPath(), "--instance", "a", out.string()});
  ASSERT_EQ(first.ReadLine(), "READY");
  PosixInstanceChannel channel;
  ASSERT_TRUE(channel.SendToRunningWindow(7, u""));
  EXPECT_EQ(test::ReadText(out), "7\n");
  EXPECT_EQ(first.Wait(), 0);
}

TEST_F(PosixInstanceTest, AnotherUserCannotHandOff) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const fs::path out = dir_.path() / "received.txt";
  test::Child first({test::HelperPath(), "--instance", "a", out.string()});
  ASSERT_EQ(first.ReadLine(), "READY");
  ::chmod(dir_.path().c_str(), 0755);  // let the other user reach the folder's parent
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    PosixInstanceChannel channel(dir_.path() / "nimbo");
    ::_exit(channel.SendToRunningWindow(100, u"intruder") ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(out));
  // The running copy still takes its own user's record.
  PosixInstanceChannel channel;
  ASSERT_TRUE(channel.SendToRunningWindow(100, u"mine"));
  EXPECT_EQ(test::ReadText(out), "100\nmine");
}

TEST_F(PosixInstanceTest, RecordsArriveOnTheMainThreadThroughTheLoop) {
  PosixEventLoop loop;
  platform::Platform table;
  table.loop = &loop;
  platform::Install(&table);
  std::vector<std::u16string> received;
  std::thread::id handler_thread;
  {
    PosixInstanceChannel receiver;
    receiver.Listen([&](const platform::HandOffRecord& record) {
      received.push_back(record.text);
      handler_thread = std::this_thread::get_id();
      loop.Terminate();
    });
    // Sending from this process would wait on our own loop: send from a child.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      PosixInstanceChannel sender;
      ::_exit(sender.SendToRunningWindow(100, u"{'command':'ott'}") ? 0 : 1);
    }
    loop.Run();
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  platform::Install(nullptr);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], u"{'command':'ott'}");
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace nimbo::posix
