// Korean names in the paths the common services build from UTF-8 text (the
// program folder, the names a folder lists): on Windows a path made from a
// narrow string would read it in the ANSI code page and name another file.
#include <gtest/gtest.h>

#include <string>

#include "common/browser_runtime.h"
#include "common/shared_state.h"
#include "support/fake_platform_test.h"
#include "support/platform_names.h"

namespace nimbo::common {
namespace {

using nimbo::testing::kPathSeparator;

class KoreanPathsTest : public nimbo::testing::FakePlatformTest {
 protected:
  void SetUp() override {
    State().Reset();
    layout.mask = "msedge.dll";
    layout.edge_roots = {"/Programs/Microsoft/"};
    layout.webview_roots = {"/Programs/Microsoft/EdgeWebView/"};
    layout.loader_file_name = "WebView2Loader.dll";
  }
  void TearDown() override {
    State().Reset();
    FakePlatformTest::TearDown();
  }
  RuntimeLayout layout;
};

struct RuntimeCase {
  const char* app_dir;
  const char* build;          // the runtime build's folder
  const char* expected_path;  // its folder as found, before the separator the program appends
};

TEST_F(KoreanPathsTest, TheRuntimeBesideTheProgramIsFoundUnderAKoreanFolder) {
  const RuntimeCase cases[] = {
      // The program folder itself is Korean.
      {"/Program Files/\xEA\xB2\x8C\xEC\x9E\x84/", "/Program Files/\xEA\xB2\x8C\xEC\x9E\x84/Edge",
       "/Program Files/\xEA\xB2\x8C\xEC\x9E\x84/Edge"},
      // A Korean subfolder the search lists and walks into.
      {"/Program Files/Nimbo/", "/Program Files/Nimbo/\xEB\xB8\x8C\xEB\x9D\xBC\xEC\x9A\xB0\xEC\xA0\x80",
       "/Program Files/Nimbo/\xEB\xB8\x8C\xEB\x9D\xBC\xEC\x9A\xB0\xEC\xA0\x80"},
  };
  for (const RuntimeCase& c : cases) {
    SCOPED_TRACE(c.app_dir);
    fake.files.Remove("/Program Files");
    State().AppDir = c.app_dir;
    fake.files.SetFileVersion(std::string(c.build) + "/msedge.dll", {120, 0, 2210, 91});
    std::string path;
    std::string version;
    EXPECT_TRUE(FindNewestBrowserBuild(path, version, layout));
    // The folder keeps its name; the program ends it with the platform's separator.
    EXPECT_EQ(path, std::string(c.expected_path) + kPathSeparator);
    EXPECT_EQ(version, "120.0.2210.91");
  }
}

TEST_F(KoreanPathsTest, TheLoaderStartsWithTheKoreanRuntimeFolderLinked) {
  State().AppDir = "/Program Files/\xEA\xB2\x8C\xEC\x9E\x84/";
  fake.files.SetFileVersion("/Program Files/\xEA\xB2\x8C\xEC\x9E\x84/Edge/msedge.dll", {120, 0, 0, 0});
  fake.payloads.Add("WebView2Loader_dll", "loader");
  ASSERT_TRUE(StartBrowserRuntime(layout));
  EXPECT_TRUE(fake.ui.MessageBoxes().empty());
  const auto target = fake.files.LinkTarget(std::string(fake::fake_paths::kProgramData) + "/Nimbo/Edge");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(fake::FakeFileSystem::Normalize(*target), "/Program Files/\xEA\xB2\x8C\xEC\x9E\x84/Edge");
}

}  // namespace
}  // namespace nimbo::common
