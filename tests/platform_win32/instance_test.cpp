// The single-instance lock and the WM_COPYDATA hand-off between processes.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/win32/win32_event_loop.h"
#include "platform/win32/win32_instance.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::CollectingDebug;

std::wstring HelperCommand(const std::wstring& arguments) {
  return test::Quote(PathText(test::HelperPath())) + L" " + arguments;
}

// Runs a helper to its end while this thread pumps messages (it may be the
// one the helper sends to).
std::optional<std::uint32_t> RunPumping(Win32EventLoop& loop, const std::wstring& arguments) {
  test::Process process(HelperCommand(arguments));
  if (!process.started()) return std::nullopt;
  for (int i = 0; i < 2000; ++i) {
    if (auto code = process.Wait(0ms)) return code;
    loop.ProcessMessages();
    ::Sleep(5);
  }
  return std::nullopt;
}

TEST(Win32InstanceTest, TheLockIsHeldOnceAndFreedWithItsObject) {
  CollectingDebug debug;
  Win32InstanceChannel channel(debug);
  const std::string name = "nimbo msedge test-" + std::to_string(::GetCurrentProcessId());
  auto first = channel.Acquire(name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(channel.Acquire(name), nullptr) << "a second CreateMutexW finds it there";
  EXPECT_NE(channel.Acquire(name + " other"), nullptr) << "another executable name is another lock";
  first.reset();
  EXPECT_NE(channel.Acquire(name), nullptr);
}

TEST(Win32InstanceTest, ALockHeldByAnotherProcessSendsThisStartDownTheLaterStartPath) {
  test::TempDir dir;
  const std::string name = "nimbo msedge held-" + std::to_string(::GetCurrentProcessId());
  const fs::path out = dir.path() / "received.txt";
  test::Process holder(HelperCommand(L"--instance " + test::Quote(name) + L" " + test::Quote(PathText(out))));
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(out.native() + L".ready"); }, 30s));
  CollectingDebug debug;
  Win32InstanceChannel channel(debug);
  EXPECT_EQ(channel.Acquire(name), nullptr);
  test::Process second(HelperCommand(L"--instance " + test::Quote(name) + L" " + test::Quote(PathText(out))));
  EXPECT_EQ(second.Wait(30s), std::optional<std::uint32_t>(3));

  // A later start hands its record over and ends with 0; the text arrives as
  // it was sent, Korean, both quote kinds and backslashes included.
  const std::string text = "{'command':'발소리 증폭 \"x\" \\\\server\\\\share \\' end'}";
  test::Process sender(HelperCommand(L"--send 100 " + test::Quote(text)));
  EXPECT_EQ(sender.Wait(30s), std::optional<std::uint32_t>(0));
  test::Process stopper(HelperCommand(L"--send 0 stop"));
  EXPECT_EQ(stopper.Wait(30s), std::optional<std::uint32_t>(0));
  EXPECT_EQ(holder.Wait(30s), std::optional<std::uint32_t>(0));
  EXPECT_EQ(test::ReadText(out), "100\n" + text + "\n0\nstop\n");
}

TEST(Win32InstanceTest, NoRunningWindowMeansFalse) {
  CollectingDebug debug;
  Win32InstanceChannel channel(debug);
  EXPECT_FALSE(channel.SendToRunningWindow(100, u"{}"));
}

class Win32ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel_.Listen([this](const platform::HandOffRecord& record) {
      EXPECT_TRUE(std::this_thread::get_id() == main_thread_) << "not on the main thread";
      records_.push_back(record);
    });
    ASSERT_NE(channel_.window(), nullptr);
  }
  Win32EventLoop loop_;
  CollectingDebug debug_;
  Win32InstanceChannel channel_{debug_};
  std::vector<platform::HandOffRecord> records_;
  std::thread::id main_thread_ = std::this_thread::get_id();
};

TEST_F(Win32ReceiveTest, RecordsArriveOnTheMainThreadWithTheirKind) {
  EXPECT_EQ(RunPumping(loop_, L"--send 100 " + test::Quote("{'command':'게임 랭킹'}")), std::optional<std::uint32_t>(0));
  EXPECT_EQ(RunPumping(loop_, L"--send 7 " + test::Quote("")), std::optional<std::uint32_t>(0));
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[0].dwData, 100u);
  EXPECT_EQ(platform::Utf16ToUtf8(records_[0].text), "{'command':'게임 랭킹'}");
  EXPECT_EQ(records_[1].dwData, 7u) << "other kinds pass through; the program ignores them";
  EXPECT_EQ(records_[1].text, u"");
}

TEST_F(Win32ReceiveTest, MalformedRecordsAreLoggedAndIgnored) {
  for (const wchar_t* kind : {L"odd", L"large"}) {
    EXPECT_EQ(RunPumping(loop_, std::wstring(L"--malformed ") + kind), std::optional<std::uint32_t>(0));
    EXPECT_TRUE(records_.empty()) << Narrow(kind) << " came through";
    records_.clear();
  }
  const auto lines = debug_.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_NE(line.find("WM_COPYDATA : malformed record ignored"), std::string::npos) << line;

  // A text without its NUL ends where the sent bytes end, never beyond.
  EXPECT_EQ(RunPumping(loop_, L"--malformed unterminated"), std::optional<std::uint32_t>(0));
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].text, u"{x}");
}

}  // namespace
}  // namespace nimbo::win32
