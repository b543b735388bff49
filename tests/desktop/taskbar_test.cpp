// The pinned-taskbar routine on the fake platform.
#include <gtest/gtest.h>

#include "common/shared_state.h"
#include "desktop/taskbar.h"
#include "support/fake_platform_test.h"

namespace nimbo::desktop {
namespace {

// The pinned-taskbar folder in the fake's layout for the user "user".
constexpr const char* kPinned =
    "/Users/user/AppData/Roaming/Microsoft/Internet Explorer/Quick Launch/User Pinned/TaskBar";

class TaskbarTest : public nimbo::testing::FakePlatformTest {
 protected:
  TaskbarTest() { common::State().Reset(); }
  ~TaskbarTest() override { common::State().Reset(); }
  std::string PinnedLink() const { return std::string(kPinned) + "/nimbo.lnk"; }
  // Records each wait and advances the fake loop by that many milliseconds so timed work runs.
  void Wait(std::uint32_t ms) {
    waits.push_back(ms);
    fake.loop.RunFor(ms);
  }
  std::vector<std::uint32_t> waits;
};

// The order the refresh makes its calls: three on Main, then the same three on Application.
const std::vector<std::string> kAllTaskbarCalls{
    "ActivateTab Main",        "SetActiveAlt Main",        "UnregisterTab Main",
    "ActivateTab Application", "SetActiveAlt Application", "UnregisterTab Application"};

// The refresh makes all six calls, releases every taskbar list, waits once for 500 ms, deletes the
// pinned link and finally brings forward and hides the Application window.
TEST_F(TaskbarTest, ThePortalWritesThePinnedLinkAndTheRefreshRemovesIt) {
  fake.files.AddDirectory(kPinned);
  EXPECT_EQ(fake::FakeFileSystem::Normalize(PinnedTaskbarFolder()), kPinned);
  ASSERT_TRUE(WritePinnedShortcut());
  const auto link = fake.shell.LinkAt(PinnedLink());
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->arguments, "\"\"");
  EXPECT_EQ(fake::FakeFileSystem::Normalize(link->icon_file), fake::fake_paths::kExecutable);

  ReloadTaskbar([this](std::uint32_t ms) { Wait(ms); });
  EXPECT_EQ(fake.shell.TaskbarCalls(), kAllTaskbarCalls);
  EXPECT_EQ(fake.shell.LiveTaskbarLists(), 0);
  EXPECT_EQ(waits, std::vector<std::uint32_t>{500});
  EXPECT_FALSE(fake.files.Exists(PinnedLink()));
  EXPECT_EQ(fake.ui.TopWindowCalls(), (std::vector<std::string>{"SetForegroundWindow Application",
                                                                 "HideTopWindow Application"}));
}

// A file the user put under our link's name is overwritten and then deleted like our own.
TEST_F(TaskbarTest, AUserPinnedLinkIsOverwrittenThenRemoved) {
  fake.files.AddFile(PinnedLink(), "the user's own pin");
  ASSERT_TRUE(WritePinnedShortcut());
  EXPECT_TRUE(fake.shell.LinkAt(PinnedLink()).has_value());
  ReloadTaskbar({});
  EXPECT_FALSE(fake.files.Exists(PinnedLink()));
}

// For another executable no link is written and its pin stays, but the taskbar refresh still runs
// in full.
TEST_F(TaskbarTest, OtherProductsLeaveThePinnedFolderAloneButRefreshTheTaskbar) {
  fake.files.AddDirectory(kPinned);
  fake.files.AddFile(std::string(kPinned) + "/mivexgames.lnk", "pin");
  fake.shell.SetExecutablePath("/Program Files/Nimbo/mivexgames.exe");
  EXPECT_FALSE(WritePinnedShortcut());
  ReloadTaskbar({});
  EXPECT_TRUE(fake.shell.SavedLinks().empty());
  EXPECT_TRUE(fake.files.Exists(std::string(kPinned) + "/mivexgames.lnk"));
  EXPECT_EQ(fake.shell.TaskbarCalls(), kAllTaskbarCalls);
}

// Without the pinned folder the write fails and the folder is not created, yet all six taskbar
// calls are made.
TEST_F(TaskbarTest, AMissingFolderIsNeverCreated) {
  EXPECT_FALSE(WritePinnedShortcut());
  ReloadTaskbar({});
  EXPECT_FALSE(fake.files.Exists(kPinned));
  EXPECT_EQ(fake.shell.TaskbarCalls().size(), 6u);
}

// When the taskbar object cannot be created, both routines return that creation result and make no
// calls.
TEST_F(TaskbarTest, ATaskbarThatCannotBeCreatedIsSkipped) {
  fake.shell.SetTaskbarCreateResult(platform::hresult::kNoInterface);
  EXPECT_EQ(RefreshTaskbarIcon(), platform::hresult::kNoInterface);
  EXPECT_EQ(ActivateTaskbarTab(), platform::hresult::kNoInterface);
  EXPECT_TRUE(fake.shell.TaskbarCalls().empty());
  EXPECT_TRUE(fake.ui.TopWindowCalls().empty());
}

// Result 0x100 + i marks call i: the refresh returns UnregisterTab Main (index 2) and the
// activation SetActiveAlt Application (index 4), not the last call of each half.
TEST_F(TaskbarTest, TheResultsAreThoseOfTheNamedCalls) {
  // Every call answers differently, so each result tells which call it came from.
  for (std::size_t i = 0; i < kAllTaskbarCalls.size(); ++i) {
    fake.shell.SetTaskbarCallResult(kAllTaskbarCalls[i], static_cast<std::int32_t>(0x100 + i));
  }
  EXPECT_EQ(RefreshTaskbarIcon(), 0x102);  // "UnregisterTab Main"
  EXPECT_EQ(ActivateTaskbarTab(), 0x104);    // "SetActiveAlt Application"
  EXPECT_EQ(fake.shell.TaskbarCalls(), kAllTaskbarCalls);
  // Repeated runs leave no taskbar object behind.
  for (int i = 0; i < 3; ++i) RefreshTaskbarIcon();
  EXPECT_EQ(fake.shell.LiveTaskbarLists(), 0);
}

// The name matches case-insensitively, with or without ".exe", and only exactly "nimbo".
TEST(PortalNameTest, WithOrWithoutTheSuffix) {
  EXPECT_TRUE(IsPortalExecutable("nimbo.exe"));
  EXPECT_TRUE(IsPortalExecutable("NIMBO.EXE"));
  EXPECT_TRUE(IsPortalExecutable("nimbo"));
  EXPECT_FALSE(IsPortalExecutable("nimbo2.exe"));
  EXPECT_FALSE(IsPortalExecutable("mivexgames.exe"));
}

}  // namespace
}  // namespace nimbo::desktop
