// Desktop shortcuts and the icon archive on the fake platform.
#include <gtest/gtest.h>

#include "common/shared_state.h"
#include "desktop/shortcuts.h"
#include "platform/fake/fake_payloads.h"
#include "support/fake_platform_test.h"

namespace nimbo::desktop {
namespace {

namespace paths = fake::fake_paths;

// Each test starts from a reset shared state with the program under "/Program Files/Nimbo/", an
// admin-only code folder under "/ProgramData/Nimbo" and an "ICONS" payload holding every icon
// member; the destructor resets the shared state again so no setting reaches the next test.
class ShortcutsTest : public nimbo::testing::FakePlatformTest {
 protected:
  ShortcutsTest() {
    common::State().Reset();
    common::State().AppDir = "/Program Files/Nimbo/";
    // The code folder as an earlier start made it (the icons live there).
    fake.files.PrepareAdminOnlyFolder(platform::PathFromUtf8("/ProgramData/Nimbo"));
    fake::FakeZipBuilder icons;
    // Every member's content is "ICO " plus its own name, e.g. soundboost.ico holds "ICO
    // soundboost.ico", so a read shows which member landed at a path.
    for (const std::string_view member : kIconArchiveMembers) icons.File(std::string(member), "ICO " + std::string(member));
    fake.payloads.Add("ICONS", icons.Build());
  }
  ~ShortcutsTest() override { common::State().Reset(); }

  // Desktop inserts a "/" before the name, while Temp appends the name directly to paths::kTemp.
  static std::string Desktop(const std::string& name) { return std::string(paths::kDesktop) + "/" + name; }
  static std::string Icons(const std::string& name) { return "/ProgramData/Nimbo/icons/" + name; }
  static std::string Temp(const std::string& name) { return std::string(paths::kTemp) + name; }
};

// Only exact section names get a row (0 to 7); a dropped or extra space, an ASCII name, "전체" and
// the empty string all fall to row 8.
TEST(ShortcutTableTest, SectionsMatchExactlyAndEverythingElseIsRowEight) {
  EXPECT_EQ(ShortcutIndex("게임 랭킹"), 0u);
  EXPECT_EQ(ShortcutIndex("발소리 증폭"), 2u);
  EXPECT_EQ(ShortcutIndex("왓챠"), 7u);
  EXPECT_EQ(ShortcutIndex("전체"), 8u);
  EXPECT_EQ(ShortcutIndex("발소리증폭"), 8u);
  EXPECT_EQ(ShortcutIndex(" 게임 랭킹"), 8u);
  EXPECT_EQ(ShortcutIndex("netflix"), 8u);
  EXPECT_EQ(ShortcutIndex(""), 8u);
}

// A ranking section uses the executable itself as target and icon (index 0), runs in AppDir and
// passes the section name in quotes.
TEST_F(ShortcutsTest, ARankingShortcutStartsTheExecutableWithTheSectionName) {
  const auto link_file = MakeSectionShortcut("게임 랭킹");
  EXPECT_EQ(fake::FakeFileSystem::Normalize(link_file), Desktop("게임 랭킹.lnk"));
  const auto link = fake.shell.LinkAt(Desktop("게임 랭킹.lnk"));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(fake::FakeFileSystem::Normalize(link->target), paths::kExecutable);
  EXPECT_EQ(link->working_dir.string(), "/Program Files/Nimbo/");
  EXPECT_EQ(link->arguments, "\"게임 랭킹\"");
  EXPECT_EQ(fake::FakeFileSystem::Normalize(link->icon_file), paths::kExecutable);
  EXPECT_EQ(link->icon_index, 0);
  EXPECT_TRUE(fake.debug.Contains(std::string(paths::kExecutable) + ", " + paths::kExecutable));

  // A second click replaces the link.
  MakeSectionShortcut("게임 랭킹");
  // SavedLinks counts every save, so the second click shows as a second entry while one file
  // remains at the same desktop path.
  EXPECT_EQ(fake.shell.SavedLinks().size(), 2u);
  EXPECT_TRUE(fake.shell.LinkAt(Desktop("게임 랭킹.lnk")).has_value());
}

// Before PrepareShortcutIcons the icon is only unpacked to the temporary folder, and the shortcut
// is refused because the icons folder lacks it.
TEST_F(ShortcutsTest, AnIconShortcutNeedsTheIconsFolderFilled) {
  // Before the full unpacking only the temporary copy exists: no link.
  EXPECT_TRUE(MakeSectionShortcut("발소리 증폭").empty());
  EXPECT_EQ(fake.files.Read(Temp("soundboost.ico")), "ICO soundboost.ico");
  EXPECT_FALSE(fake.files.Exists(Desktop("발소리 증폭.lnk")));

  // After PrepareShortcutIcons the link's icon points into the code folder's icons, not at the
  // temporary copy.
  PrepareShortcutIcons();
  MakeSectionShortcut("발소리 증폭");
  const auto link = fake.shell.LinkAt(Desktop("발소리 증폭.lnk"));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(fake::FakeFileSystem::Normalize(link->icon_file), Icons("soundboost.ico"));
  EXPECT_EQ(link->arguments, "\"발소리 증폭\"");
}

// Names without an icon row, including a relative path, return an empty path and save nothing; the
// debug log still records a line ending in the executable.
TEST_F(ShortcutsTest, SectionsWithoutAnIconMakeNoLink) {
  PrepareShortcutIcons();
  for (const char* section : {"전체", "Netflix", "", "../../evil"}) {
    EXPECT_TRUE(MakeSectionShortcut(section).empty()) << section;
  }
  EXPECT_TRUE(fake.shell.SavedLinks().empty());
  EXPECT_TRUE(fake.debug.Contains(std::string(", ") + paths::kExecutable));
}

// A failing desktop-folder lookup surfaces as std::runtime_error, and no link is saved.
TEST_F(ShortcutsTest, AnUnnamedDesktopIsAnErrorForTheCaller) {
  fake.shell.SetDesktopFolderFails(true);
  EXPECT_THROW(MakeSectionShortcut("게임 뉴스"), std::runtime_error);
  EXPECT_TRUE(fake.shell.SavedLinks().empty());
}

// WriteShellLink always wraps the arguments in quotes, so empty arguments become "\"\""; a failing
// shell-link save returns false and leaves no file.
TEST_F(ShortcutsTest, LinkWriterQuotesTheArgumentsAndNeverThrows) {
  fake.files.AddDirectory("/Users/user/Pinned");
  EXPECT_TRUE(WriteShellLink(paths::kExecutable, "nimbo.lnk", "/Users/user/Pinned", "", paths::kExecutable));
  const auto link = fake.shell.LinkAt("/Users/user/Pinned/nimbo.lnk");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->arguments, "\"\"");

  fake.shell.SetShellLinkResult(platform::hresult::kAccessDenied);
  EXPECT_FALSE(WriteShellLink(paths::kExecutable, "x.lnk", "/Users/user/Pinned", "a", paths::kExecutable));
  EXPECT_FALSE(fake.files.Exists("/Users/user/Pinned/x.lnk"));
}

// The one-icon form adds ".ico" to the name, matches the member case-sensitively, writes to the
// temporary folder and replaces an existing copy.
TEST_F(ShortcutsTest, SingleIconExtractionMatchesTheMemberNameExactly) {
  EXPECT_TRUE(UnpackIconFiles("CoupangPlay"));
  EXPECT_TRUE(fake.files.IsFile(Temp("CoupangPlay.ico")));
  EXPECT_FALSE(UnpackIconFiles("coupangplay"));
  EXPECT_FALSE(UnpackIconFiles("unknown"));
  // An older copy is replaced.
  fake.files.AddFile(Temp("netflix.ico"), "old");
  EXPECT_TRUE(UnpackIconFiles("netflix"));
  EXPECT_EQ(fake.files.Read(Temp("netflix.ico")), "ICO netflix.ico");
}

// A damaged member, a payload that is no archive and a missing payload each give false.
TEST_F(ShortcutsTest, SingleIconExtractionFailsCleanlyOnABadArchive) {
  fake.payloads.Add("ICONS", fake::FakeZipBuilder().Damaged("tving.ico").Build());
  EXPECT_FALSE(UnpackIconFiles("tving"));
  fake.payloads.Add("ICONS", "not an archive");
  EXPECT_FALSE(UnpackIconFiles("tving"));
  fake.payloads.Remove("ICONS");
  EXPECT_FALSE(UnpackIconFiles("tving"));
}

// The full form writes every member into the code folder's icons, replacing an existing wavve.ico.
TEST_F(ShortcutsTest, FullExtractionFillsTheIconsFolder) {
  fake.files.AddFile(Icons("wavve.ico"), "old");
  UnpackIconFiles();
  for (const std::string_view member : kIconArchiveMembers) {
    EXPECT_EQ(fake.files.Read(Icons(std::string(member))), "ICO " + std::string(member)) << member;
  }
  // A damaged member stops the unpacking; earlier members stay.
  fake.files.Remove("/ProgramData/Nimbo/icons");
  // With a, a damaged b and then c, a is written and c is not: unpacking stops at the first
  // damaged member.
  fake.payloads.Add("ICONS", fake::FakeZipBuilder().File("a.ico", "a").Damaged("b.ico").File("c.ico", "c").Build());
  UnpackIconFiles();
  EXPECT_TRUE(fake.files.IsFile(Icons("a.ico")));
  EXPECT_FALSE(fake.files.Exists(Icons("c.ico")));
}

// The icons are rewritten and deleted as administrator: they live in the
// code folder, so a copy in a folder its user can write writes and deletes
// nothing there. An older build's "icons" beside the program is removed only
// from a folder only administrators change.
TEST_F(ShortcutsTest, TheIconsAreTheCodeFoldersWhereverTheProgramRuns) {
  // app_dir is where the program runs; old_icons_deleted says whether the "icons" folder beside it
  // may be removed.
  struct Case {
    const char* app_dir;
    bool old_icons_deleted;
  };
  for (const Case& c : {Case{"/Program Files/Nimbo/", true}, Case{"/Users/kim/Downloads/nimbo/", false}}) {
    SCOPED_TRACE(c.app_dir);
    common::State().AppDir = c.app_dir;
    const std::string old = std::string(c.app_dir) + "icons/nimbo.ico";
    fake.files.AddFile(old, "an older build's icon");
    // Cleared per case so the log check below sees only this iteration's lines.
    fake.log.Clear();
    UnpackIconFiles();
    EXPECT_EQ(fake.files.Read(Icons("nimbo.ico")), "ICO nimbo.ico");
    // The menu's icon comes from the code folder in both cases, never from app_dir.
    EXPECT_EQ(fake::FakeFileSystem::Normalize(ShortcutMenu()[0].icon), Icons("nimbo.ico"));
    DeleteIconsFolders();
    EXPECT_FALSE(fake.files.Exists("/ProgramData/Nimbo/icons"));
    EXPECT_EQ(fake.files.Exists(old), !c.old_icons_deleted);
    // For a user-writable app_dir, no log line apart from "Debug " lines may mention that folder.
    if (!c.old_icons_deleted) {
      for (const std::string& line : fake.log.Entries()) {
        if (line.rfind("Debug ", 0) == 0) continue;
        EXPECT_EQ(line.find(c.app_dir), std::string::npos) << line;
      }
    }
  }
}

// One top item "바로가기 만들기" holds the visible sections, with "-" as a separator whose tag is 0.
TEST_F(ShortcutsTest, TheMenuOffersTheVisibleSectionsAndItsClicksMakeLinks) {
  const auto menu = ShortcutMenu();
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].caption, "바로가기 만들기");
  std::vector<std::string> captions;
  for (const auto& item : menu[0].children) captions.push_back(item.caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"게임 랭킹", "게임 뉴스", "-", "발소리 증폭"}));
  EXPECT_EQ(menu[0].children[2].tag, 0);

  // A click resolves its tag to a section and writes that link; tags 0 and -5 write nothing,
  // leaving one saved link.
  OnShortcutMenuClick(menu[0].children[1].tag);
  EXPECT_TRUE(fake.shell.LinkAt(Desktop("게임 뉴스.lnk")).has_value());
  OnShortcutMenuClick(0);  // a separator or a dismissed menu
  OnShortcutMenuClick(-5);
  EXPECT_EQ(fake.shell.SavedLinks().size(), 1u);
}

}  // namespace
}  // namespace nimbo::desktop
