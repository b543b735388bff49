// Whose rights the file work in the user's own folders runs with. The
// elevated program writes and deletes in the desktop, the pinned-taskbar
// folder and the user's temporary folder: places the user can redirect or
// turn into junctions. Every file operation there must run with the desktop
// user's rights, every one in the program's own folders with the program's.
// The fake records the rights of each operation and refuses a change the
// user's own rights would not allow, which is what wine, with one user and
// no ACLs, cannot show.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/folders.h"
#include "common/shared_state.h"
#include "desktop/shortcuts.h"
#include "desktop/taskbar.h"
#include "platform/fake/fake_payloads.h"
#include "platform/path_utf8.h"
#include "shell/entry.h"
#include "shell/teardown.h"
#include "soundboost/engine_install.h"
#include "soundboost/equalizer.h"
#include "support/fake_platform_test.h"
#include "support/render_devices.h"

namespace nimbo::desktop {
namespace {

namespace paths = fake::fake_paths;
using Access = fake::FakeFileSystem::FileAccess;

constexpr const char* kPinned =
    "/Users/user/AppData/Roaming/Microsoft/Internet Explorer/Quick Launch/User Pinned/TaskBar";
// Every folder the user controls lies below this one in the fake's layout.
constexpr std::string_view kUserFolders = "/Users/";

// The path an access names: its first path, without the result.
std::string AccessPath(const std::string& operation) {
  std::string path = operation.substr(operation.find(' ') + 1);
  if (const auto arrow = path.find(" -> "); arrow != std::string::npos) path.erase(arrow);
  constexpr std::string_view kFailed = " FAILED";
  if (path.size() > kFailed.size() && path.compare(path.size() - kFailed.size(), kFailed.size(), kFailed) == 0) {
    path.erase(path.size() - kFailed.size());
  }
  return path;
}

bool InUserFolders(const std::string& path) { return path.rfind(kUserFolders, 0) == 0; }

std::string Describe(const std::vector<Access>& accesses) {
  std::string text;
  for (const Access& a : accesses) text += "  [" + a.rights + "] " + a.operation + "\n";
  return text;
}

class UserRightsTest : public nimbo::testing::FakePlatformTest {
 protected:
  UserRightsTest() {
    common::State().Reset();
    soundboost::ResetState();
    common::State().AppDir = "/Program Files/Nimbo/";
    fake::FakeZipBuilder icons;
    for (const std::string_view member : kIconArchiveMembers) icons.File(std::string(member), "ICO " + std::string(member));
    fake.payloads.Add("ICONS", icons.Build());
    fake.files.AddDirectory(kPinned);
  }
  ~UserRightsTest() override {
    soundboost::ResetState();
    common::State().Reset();
  }

  static std::string Pinned(const std::string& name) { return std::string(kPinned) + "/" + name; }
  static std::string Desktop(const std::string& name) { return std::string(paths::kDesktop) + "/" + name; }
  static std::string Temp(const std::string& name) { return std::string(paths::kTemp) + name; }

  // A link of ours, as the program writes them (seeded, no access recorded).
  void SeedLinkOfOurs(const std::string& file) { fake.files.AddFile(file, "target C:/Program Files/Nimbo/nimbo.exe"); }

  int RunTeardownCommand() {
    fake.environment.SetCommandLine({paths::kExecutable, std::string(shell::kTeardownSwitch)});
    return shell::RunEntry([] { ADD_FAILURE() << "the teardown opened the program"; });
  }
};

struct UserLocationCase {
  const char* name;
  std::function<void()> seed;
  std::function<void()> run;
  // Accesses (operation lines) that must be among those recorded; each is
  // checked for the rights its place calls for.
  std::vector<std::string> expected;
};

// The table: every operation the program makes in the user's folders, and
// the program's own work beside it. Whatever a case records, each access in
// the user's folders ran as the desktop user and each elsewhere as the
// program; `expected` makes sure the case did the work at all.
TEST_F(UserRightsTest, EachFileOperationRunsWithTheRightsOfThePlaceItTouches) {
  const std::string code = fake::FakeFileSystem::Normalize(common::CodeFolder());
  const std::vector<UserLocationCase> cases{
      {"taskbar pin write", {}, [] { EXPECT_TRUE(WritePinnedShortcut()); },
       {"WriteFile " + Pinned("nimbo.lnk")}},
      {"taskbar pin delete", [this] { SeedLinkOfOurs(Pinned("nimbo.lnk")); },
       [] { ReloadTaskbar({}); }, {"DeleteFile " + Pinned("nimbo.lnk")}},
      {"shortcut icon in the temporary folder",
       [this] { fake.files.AddFile(Temp("soundboost.ico"), "an older copy"); },
       [] { EXPECT_TRUE(UnpackIconFiles("soundboost")); },
       {"DeleteFile " + Temp("soundboost.ico"), "WriteFile " + Temp("soundboost.ico")}},
      {"desktop shortcut (icons unpacked by the program first)", {},
       [] {
         PrepareShortcutIcons();
         EXPECT_FALSE(MakeSectionShortcut("발소리 증폭").empty());
         EXPECT_FALSE(MakeSectionShortcut("게임 랭킹").empty());
       },
       {"WriteFile " + fake::FakeFileSystem::Normalize(IconsFolder() / "soundboost.ico"), "WriteFile " + Temp("soundboost.ico"),
        "WriteFile " + Desktop("발소리 증폭.lnk"), "WriteFile " + Desktop("게임 랭킹.lnk")}},
      {"engine backup in the code folder",
       [this] {
         fake.EmulateRegistryEditor();
         nimbo::testing::SeedRenderDevice(fake.registry, "{0.0.0.00000000}.{a}", 1, "Speakers", "USB Audio");
       },
       [] {
         soundboost::BackUpRegistryKey(platform::PathToUtf8(soundboost::BackupFilePath()),
                                       std::string(soundboost::kRenderKeyFullName));
       },
       {"WriteFile " + fake::FakeFileSystem::Normalize(soundboost::BackupFilePath())}},
      {"teardown: links read and deleted, code folder deleted",
       [this, code] {
         SeedLinkOfOurs(Desktop("게임 랭킹.lnk"));
         SeedLinkOfOurs(Desktop("발소리 증폭.lnk"));
         SeedLinkOfOurs(Pinned("nimbo.lnk"));
         fake.files.AddFile(Desktop("넷플릭스.lnk"), "target C:/Program Files/Other/netflix.exe");
         fake.files.AddFile(code + "/WebView2Loader.dll", "x");
       },
       [this] { EXPECT_EQ(RunTeardownCommand(), shell::kTeardownDone); },
       {"ReadFile " + Desktop("게임 랭킹.lnk"), "DeleteFile " + Desktop("게임 랭킹.lnk"),
        "DeleteFile " + Desktop("발소리 증폭.lnk"), "ReadFile " + Pinned("nimbo.lnk"),
        "DeleteFile " + Pinned("nimbo.lnk"), "ReadFile " + Desktop("넷플릭스.lnk"), "DeleteTree " + code + " -> ok"}},
  };

  for (const UserLocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.seed) c.seed();
    fake.files.ClearFileAccesses();
    c.run();
    const std::vector<Access> accesses = fake.files.FileAccesses();
    for (const std::string& operation : c.expected) {
      bool found = false;
      for (const Access& a : accesses) found = found || a.operation == operation;
      EXPECT_TRUE(found) << "missing: " << operation << "\nrecorded:\n" << Describe(accesses);
    }
    for (const Access& a : accesses) {
      const std::string_view wanted = InUserFolders(AccessPath(a.operation)) ? fake::kRightsDesktopUser
                                                                             : fake::kRightsProgram;
      EXPECT_EQ(a.rights, wanted) << a.operation;
    }
  }
  // The teardown kept the other program's link and took ours.
  EXPECT_TRUE(fake.files.Exists(Desktop("넷플릭스.lnk")));
  EXPECT_FALSE(fake.files.Exists(Desktop("게임 랭킹.lnk")));
  EXPECT_FALSE(fake.files.Exists(Pinned("nimbo.lnk")));
}

// A user turns a folder of theirs into a junction to a folder only
// administrators may change and plants a file under the name the program
// uses. With the user's own rights the program's write and delete there are
// refused: the planted target keeps its content.
TEST_F(UserRightsTest, AJunctionInTheUsersFoldersLeadsNowhereTheUserCannotWrite) {
  const std::string system = "/Windows/System32";
  fake.files.AddFile(system + "/nimbo.lnk", "a system file");
  fake.files.AddFile(system + "/soundboost.ico", "another system file");
  fake.files.AddFile(system + "/게임 랭킹.lnk", "C:/Program Files/Nimbo/ named inside, still the system's");
  ASSERT_TRUE(fake.files.IsAdminOnlyFolder(platform::PathFromUtf8(system)));

  fake.files.Remove(kPinned);
  fake.files.AddDirectoryLink(kPinned, system);
  EXPECT_FALSE(WritePinnedShortcut());
  ReloadTaskbar({});

  fake.files.Remove(paths::kTemp);
  fake.files.AddDirectoryLink(paths::kTemp, system);
  EXPECT_FALSE(UnpackIconFiles("soundboost"));

  fake.files.Remove(paths::kDesktop);
  fake.files.AddDirectoryLink(paths::kDesktop, system);
  EXPECT_EQ(RunTeardownCommand(), shell::kTeardownDone);

  EXPECT_EQ(fake.files.Read(system + "/nimbo.lnk"), "a system file");
  EXPECT_EQ(fake.files.Read(system + "/soundboost.ico"), "another system file");
  EXPECT_TRUE(fake.files.Exists(system + "/게임 랭킹.lnk"));
  // Each was tried, as the user, and refused.
  const std::vector<Access> accesses = fake.files.FileAccesses();
  for (const std::string& refused : {"WriteFile " + system + "/nimbo.lnk FAILED",
                                     "DeleteFile " + system + "/nimbo.lnk FAILED",
                                     "DeleteFile " + system + "/soundboost.ico FAILED",
                                     "DeleteFile " + system + "/게임 랭킹.lnk FAILED"}) {
    bool found = false;
    for (const Access& a : accesses) found = found || (a.operation == refused && a.rights == fake::kRightsDesktopUser);
    EXPECT_TRUE(found) << refused << "\n" << Describe(accesses);
  }
}

// Without a desktop shell's token nothing is done in the user's folders, and
// nothing there is done with the program's rights instead; the rest of the
// teardown goes on.
TEST_F(UserRightsTest, WithoutTheDesktopUsersRightsTheUserFoldersAreLeftAlone) {
  SeedLinkOfOurs(Desktop("게임 랭킹.lnk"));
  SeedLinkOfOurs(Pinned("nimbo.lnk"));
  fake.files.AddFile(Temp("soundboost.ico"), "an older copy");
  const std::string code = fake::FakeFileSystem::Normalize(common::CodeFolder());
  fake.files.AddFile(code + "/WebView2Loader.dll", "x");
  fake.user_rights.SetAvailable(false);
  fake.files.ClearFileAccesses();

  EXPECT_FALSE(WritePinnedShortcut());
  ReloadTaskbar({});
  EXPECT_FALSE(UnpackIconFiles("soundboost"));
  PrepareShortcutIcons();
  EXPECT_TRUE(MakeSectionShortcut("발소리 증폭").empty());
  EXPECT_EQ(RunTeardownCommand(), shell::kTeardownDone);

  for (const Access& a : fake.files.FileAccesses()) {
    EXPECT_FALSE(InUserFolders(AccessPath(a.operation))) << a.operation;
    EXPECT_EQ(a.rights, fake::kRightsProgram) << a.operation;
  }
  EXPECT_TRUE(fake.files.Exists(Desktop("게임 랭킹.lnk")));
  EXPECT_TRUE(fake.files.Exists(Pinned("nimbo.lnk")));
  EXPECT_EQ(fake.files.Read(Temp("soundboost.ico")), "an older copy");
  EXPECT_FALSE(fake.files.Exists(code));
  EXPECT_EQ(fake.user_rights.Runs(), 0);
  EXPECT_GE(fake.user_rights.Refusals(), 4);
  EXPECT_TRUE(fake.debug.Contains("the links in the user's folders are left"));
}

// The desktop cannot be named: the error reaches the caller as before, and
// the borrowed rights end with it.
TEST_F(UserRightsTest, AnErrorInsideTheUsersFolderWorkEndsTheBorrowedRights) {
  fake.shell.SetDesktopFolderFails(true);
  EXPECT_THROW(MakeSectionShortcut("게임 랭킹"), std::runtime_error);
  EXPECT_EQ(fake::CurrentRights(), fake::kRightsProgram);
  EXPECT_TRUE(fake.log.Before("AsDesktopUser begin", "AsDesktopUser end"));
  fake.files.ClearFileAccesses();
  PrepareShortcutIcons();
  for (const Access& a : fake.files.FileAccesses()) EXPECT_EQ(a.rights, fake::kRightsProgram) << a.operation;
}

}  // namespace
}  // namespace nimbo::desktop
