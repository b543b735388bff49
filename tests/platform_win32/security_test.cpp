// The elevated program's guards against code from places a user can change,
// under wine: the administrators-only folder's owner and DACL read back entry
// by entry (wine 8 keeps a file's DACL only as its unix permission bits, so
// the descriptor the folder is made with is read back, and the folder itself
// where the system keeps it),
// a folder someone made first moved aside, the search for libraries limited
// to the system folder with a planted library never loaded, and the system's
// programs by their full path.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/win32_filesystem.h"
#include "platform/win32/win32_security.h"
#include "platform/win32/win32_util.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

namespace fs = std::filesystem;

struct Ace {
  std::wstring sid;
  ACCESS_MASK mask = 0;
  BYTE flags = 0;
  BYTE type = 0;
  bool operator==(const Ace&) const = default;
};

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

struct Security {
  std::wstring owner;
  bool protected_dacl = false;
  std::vector<Ace> aces;
};

Security Describe(PSECURITY_DESCRIPTOR descriptor) {
  Security out;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr) out.owner = SidText(owner);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  out.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) continue;
    const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    out.aces.push_back({SidText(const_cast<DWORD*>(&ace->SidStart)), ace->Mask, ace->Header.AceFlags,
                        ace->Header.AceType});
  }
  return out;
}

// The folder's owner and DACL as the system reports them.
Security ReadBack(const fs::path& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, nullptr, nullptr, &descriptor);
  EXPECT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS));
  if (status != ERROR_SUCCESS) return {};
  Security out = Describe(descriptor);
  ::LocalFree(descriptor);
  return out;
}

constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr ACCESS_MASK kReadExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
const std::vector<Ace> kAdminOnlyAces = {
    {L"S-1-5-32-544", FILE_ALL_ACCESS, kInherit, ACCESS_ALLOWED_ACE_TYPE},  // Administrators
    {L"S-1-5-18", FILE_ALL_ACCESS, kInherit, ACCESS_ALLOWED_ACE_TYPE},      // SYSTEM
    {L"S-1-5-32-545", kReadExecute, kInherit, ACCESS_ALLOWED_ACE_TYPE},     // Users
    {L"S-1-5-19", kReadExecute, kInherit, ACCESS_ALLOWED_ACE_TYPE},         // LOCAL SERVICE
};

// Whether the system kept the descriptor the folder was made with (Windows
// does; wine 8 keeps only what unix permission bits can say).
bool KeepsDescriptors(const Security& made) { return made.owner == L"S-1-5-32-544"; }

bool WriteTextFile(const fs::path& path, const std::string& text) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE;
  ::CloseHandle(file);
  return ok && written == text.size();
}

std::vector<fs::path> Siblings(const fs::path& folder, const std::wstring& prefix) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder.parent_path())) {
    if (entry.path().filename().wstring().rfind(prefix, 0) == 0) out.push_back(entry.path());
  }
  return out;
}

TEST(AdminOnlyFolder, IsMadeWithTheAdministratorsAsOwnerAndAProtectedDacl) {
  // The descriptor the folder is made with, entry by entry.
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyFolderSddl, SDDL_REVISION_1, &wanted,
                                                                     nullptr));
  const Security described = Describe(wanted);
  ::LocalFree(wanted);
  EXPECT_EQ(described.owner, L"S-1-5-32-544");
  EXPECT_TRUE(described.protected_dacl);
  EXPECT_EQ(described.aces, kAdminOnlyAces);

  test::TempDir temp;
  const fs::path folder = temp.path() / L"Nimbo";
  Win32FileSystem files;
  ASSERT_TRUE(files.PrepareAdminOnlyFolder(folder));
  ASSERT_TRUE(fs::is_directory(folder));
  const Security made = ReadBack(folder);
  if (KeepsDescriptors(made)) {
    EXPECT_TRUE(made.protected_dacl);
    EXPECT_EQ(made.aces, kAdminOnlyAces);
  } else {
    std::printf("this system does not keep a folder's descriptor (wine): owner %ls, %zu entries\n",
                made.owner.c_str(), made.aces.size());
  }

  // Made once, kept for the rest of the process: what the program put there stays.
  const fs::path kept = folder / L"MivexEqualizer.dll";
  ASSERT_TRUE(WriteTextFile(kept, "engine"));
  EXPECT_TRUE(files.PrepareAdminOnlyFolder(folder));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(Siblings(folder, L"Nimbo.untrusted").empty());
}

// A standard user can make folders in ProgramData: a "Nimbo" made before the
// program (here with the default security of its maker) is renamed aside with
// what was planted in it, and a new folder with the program's DACL is made.
TEST(AdminOnlyFolder, AFolderSomeoneElseMadeIsMovedAsideWithItsContent) {
  test::TempDir temp;
  const fs::path folder = temp.path() / L"Nimbo";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(WriteTextFile(folder / L"version.dll", "planted"));
  Win32FileSystem files;
  ASSERT_TRUE(files.PrepareAdminOnlyFolder(folder));
  EXPECT_FALSE(fs::exists(folder / L"version.dll"));
  const std::vector<fs::path> aside = Siblings(folder, L"Nimbo.untrusted-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::exists(aside[0] / L"version.dll"));
  const Security security = ReadBack(folder);
  if (KeepsDescriptors(security)) {
    EXPECT_EQ(security.aces, kAdminOnlyAces);
  }

  // A file standing at the name is moved aside too.
  const fs::path file_in_the_way = temp.path() / L"Other";
  ASSERT_TRUE(WriteTextFile(file_in_the_way, "x"));
  EXPECT_TRUE(files.PrepareAdminOnlyFolder(file_in_the_way));
  EXPECT_TRUE(fs::is_directory(file_in_the_way));
}

// What one run made, the next run keeps: on Windows by the folder's stored
// descriptor, under wine (which stores none) by the identity the making run
// recorded. A folder someone else puts at the name in place of ours is not
// taken for it.
TEST(AdminOnlyFolder, AFolderTheProgramMadeIsKeptByItsLaterRuns) {
  test::TempDir temp;
  const fs::path folder = temp.path() / L"Nimbo";
  ASSERT_TRUE(Win32FileSystem().PrepareAdminOnlyFolder(folder));
  ASSERT_TRUE(WriteTextFile(folder / L"Audio_Render.Reg", "backup of a run that never closed"));

  // A new file system object remembers nothing of the first, as a new process.
  EXPECT_TRUE(Win32FileSystem().PrepareAdminOnlyFolder(folder));
  EXPECT_TRUE(fs::exists(folder / L"Audio_Render.Reg"));
  EXPECT_TRUE(Siblings(folder, L"Nimbo.untrusted").empty());

  fs::rename(folder, temp.path() / L"Ours");
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(WriteTextFile(folder / L"version.dll", "planted"));
  EXPECT_TRUE(Win32FileSystem().PrepareAdminOnlyFolder(folder));
  EXPECT_FALSE(fs::exists(folder / L"version.dll"));
  EXPECT_EQ(Siblings(folder, L"Nimbo.untrusted-").size(), 1u);
}

// A folder someone else made and holds open for deleting, so that it can be
// neither opened for the check (which keeps the folder from being renamed
// while it looks) nor renamed aside: no folder this run, and what it holds
// is never taken for ours; the next call, once it is let go, sets it aside.
TEST(AdminOnlyFolder, AFolderHeldOpenSoItCannotBeSetAsideIsRefused) {
  test::TempDir temp;
  const fs::path folder = temp.path() / L"Nimbo";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(WriteTextFile(folder / L"version.dll", "planted"));
  {
    const UniqueHandle held(::CreateFileW(folder.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(held);
    Win32FileSystem files;
    EXPECT_FALSE(files.PrepareAdminOnlyFolder(folder));
    EXPECT_FALSE(files.IsAdminOnlyFolder(folder));
    EXPECT_TRUE(fs::exists(folder / L"version.dll"));
    EXPECT_TRUE(Siblings(folder, L"Nimbo.untrusted").empty());
  }
  EXPECT_TRUE(Win32FileSystem().PrepareAdminOnlyFolder(folder));
  EXPECT_FALSE(fs::exists(folder / L"version.dll"));
  EXPECT_EQ(Siblings(folder, L"Nimbo.untrusted-").size(), 1u);
}

// Where the system keeps no file security (wine), the installer's step that
// secures the install folder records it, and later runs take it as
// administrators-only however its name is spelled (the shell gives the
// program's folder with a trailing separator). Another folder beside it, or
// one put at its name, is not.
TEST(AdminOnlyFolder, AnInstallFolderSecuredOnceIsKnownToLaterRuns) {
  if (!SystemKeepsNoFileDescriptors()) GTEST_SKIP() << "the stored descriptor decides here";
  test::TempDir temp;
  const fs::path folder = temp.path() / L"Games" / L"Nimbo";
  ASSERT_TRUE(fs::create_directories(folder));
  Win32FileSystem files;
  EXPECT_FALSE(files.IsAdminOnlyFolder(folder));

  RecordAdminOnlyFolder(folder);
  EXPECT_TRUE(files.IsAdminOnlyFolder(folder));
  fs::path with_separator = folder;
  with_separator += L"\\";
  EXPECT_TRUE(files.IsAdminOnlyFolder(with_separator));
  EXPECT_FALSE(files.IsAdminOnlyFolder(temp.path() / L"Games"));

  fs::rename(folder, temp.path() / L"Games" / L"Ours");
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_FALSE(files.IsAdminOnlyFolder(folder));
}

TEST(AdminOnlyFolder, AFolderOfTheUserIsNotAdministratorsOnly) {
  test::TempDir temp;
  Win32FileSystem files;
  EXPECT_FALSE(files.IsAdminOnlyFolder(temp.path()));
  EXPECT_FALSE(files.IsAdminOnlyFolder(temp.path() / L"missing"));
  EXPECT_FALSE(files.IsOnFixedDisk(L"\\\\server\\share\\chrome.exe"));
  EXPECT_FALSE(files.IsOnFixedDisk(L"relative\\chrome.exe"));
}

TEST(SystemPrograms, AreNamedByTheirFullPathInTheSystemFolders) {
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
  wchar_t windows[MAX_PATH] = {};
  ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  EXPECT_EQ(SystemProgram(L"cmd.exe"), fs::path(system) / L"cmd.exe");
  EXPECT_EQ(SystemProgram(L"net.exe"), fs::path(system) / L"net.exe");
  EXPECT_EQ(WindowsProgram(L"regedit.exe"), fs::path(windows) / L"regedit.exe");
  for (const fs::path& program : {SystemProgram(L"cmd.exe"), SystemProgram(L"net.exe"), WindowsProgram(L"regedit.exe")}) {
    EXPECT_TRUE(fs::exists(program)) << program;
  }
}

// A library planted beside the program under the name of a system library
// the program loads on first use (version.dll, delay-loaded) is never
// loaded once the search is limited to the system folder; the same file
// loaded by its full path leaves its mark, so the mark would show a load.
TEST(LibrarySearch, APlantedLibraryBesideTheProgramIsNeverLoaded) {
  const fs::path here = test::HelperPath().parent_path();
  const fs::path marker = here / L"planted_marker.dll";
  ASSERT_TRUE(fs::exists(marker));
  const fs::path planted = here / L"version.dll";
  const fs::path mark = here / L"version.dll.loaded";
  fs::remove(mark);
  fs::copy_file(marker, planted, fs::copy_options::overwrite_existing);

  ASSERT_TRUE(RestrictDllSearchToSystemFolder());
  DWORD handle = 0;
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  ::GetFileVersionInfoSizeW(self, &handle);  // the first call loads version.dll
  const HMODULE version = ::GetModuleHandleW(L"version.dll");
  ASSERT_NE(version, nullptr);
  wchar_t loaded[MAX_PATH] = {};
  ::GetModuleFileNameW(version, loaded, MAX_PATH);
  EXPECT_EQ(fs::path(loaded).parent_path(), SystemProgram(L"x").parent_path()) << fs::path(loaded);
  EXPECT_EQ(::LoadLibraryW(L"planted_marker.dll"), nullptr);
  EXPECT_FALSE(fs::exists(mark));

  EXPECT_FALSE(fs::exists(here / L"planted_marker.dll.loaded"));

  // The marker works: loaded by its path, it leaves its mark.
  const HMODULE by_path = ::LoadLibraryExW(marker.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
  ASSERT_NE(by_path, nullptr);
  EXPECT_TRUE(fs::exists(here / L"planted_marker.dll.loaded"));
  ::FreeLibrary(by_path);
  fs::remove(planted);
  fs::remove(here / L"planted_marker.dll.loaded");
}

}  // namespace
}  // namespace nimbo::win32
