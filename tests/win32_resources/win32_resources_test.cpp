// The resources windres put into this program: the payloads by name (any
// case), the version resource, the icon and the manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FindResourceW + LoadResource + LockResource on this program.
std::string Resource(const wchar_t* name, const wchar_t* type) {
  HRSRC found = FindResourceW(nullptr, name, type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  if (loaded == nullptr) return {};
  const void* data = LockResource(loaded);
  return std::string(static_cast<const char*>(data), SizeofResource(nullptr, found));
}

TEST(Win32Resources, PayloadsAreRcdataResourcesByUpperCaseName) {
  struct Case {
    const wchar_t* name;
    const char* file;
  };
  for (const Case& c : {Case{L"SAMPLE_ZIP", NIMBO_SAMPLE_FILE}, Case{L"Sample_Zip", NIMBO_SAMPLE_FILE},
                        Case{L"NOTE", NIMBO_NOTE_FILE}, Case{L"note", NIMBO_NOTE_FILE}}) {
    const std::string expected = ReadFile(c.file);
    ASSERT_FALSE(expected.empty()) << c.file;
    EXPECT_EQ(Resource(c.name, MAKEINTRESOURCEW(10) /* RT_RCDATA */), expected);
  }
  EXPECT_EQ(FindResourceW(nullptr, L"MISSING", MAKEINTRESOURCEW(10)), nullptr);
}

TEST(Win32Resources, VersionResourceCarriesTheFileVersion) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(self, &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), 2u);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), 3u);
  EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), 40u);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 65535u);

  wchar_t* text = nullptr;
  UINT text_size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041204B0\\FileVersion",
                             reinterpret_cast<void**>(&text), &text_size));
  EXPECT_EQ(std::wstring(text), L"2.3.40.65535");
}

TEST(Win32Resources, IconAndManifestArePresent) {
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);
  const std::string manifest = Resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  EXPECT_NE(manifest.find("requireAdministrator"), std::string::npos);
  EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"), std::string::npos);  // Windows 7
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);  // Windows 10/11
}

}  // namespace
