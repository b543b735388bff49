// The shared suites of files and the event loop on the win32 backend.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "contract/event_loop_contract.h"
#include "contract/files_contract.h"
#include "platform/win32/win32_event_loop.h"
#include "platform/win32/win32_filesystem.h"
#include "platform/win32/win32_util.h"  // windows.h, with the names our interfaces use freed
#include "win32_test_support.h"

#include <winioctl.h>

namespace nimbo::win32 {
namespace {

using event_loop_contract::EventLoopContract;
using event_loop_contract::LoopBackend;
using files_contract::FilesBackend;
using files_contract::FilesContract;

std::string NoLinksReason() {
  const std::string wine = test::WineVersion();
  return wine.empty() ? std::string()
                      : "wine " + wine + " makes no directory links (CreateSymbolicLinkW does nothing)";
}

// A junction (a mount point reparse point), the link a standard user can
// make without any privilege: an empty folder given the reparse data of
// FSCTL_SET_REPARSE_POINT (the layout of REPARSE_DATA_BUFFER's mount point
// part, declared here: the toolchain keeps it in the driver headers). False
// when the system made none.
bool MakeJunction(const std::filesystem::path& link, const std::filesystem::path& target) {
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  const std::wstring print = std::filesystem::absolute(target).wstring();
  constexpr std::size_t kHeader = 8;      // tag, data length, reserved
  constexpr std::size_t kMountHeader = 8;  // four name offsets and lengths
  std::vector<wchar_t> names(substitute.begin(), substitute.end());
  names.push_back(L'\0');
  names.insert(names.end(), print.begin(), print.end());
  names.push_back(L'\0');
  const std::size_t data_length = kMountHeader + names.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(kHeader + data_length, 0);
  auto put16 = [&](std::size_t at, std::size_t value) {
    buffer[at] = static_cast<unsigned char>(value & 0xFF);
    buffer[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  put16(4, data_length);
  put16(8, 0);                                            // substitute name offset
  put16(10, substitute.size() * sizeof(wchar_t));         // its length, no NUL
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));   // print name offset
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + kHeader + kMountHeader, names.data(), names.size() * sizeof(wchar_t));

  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  bool made = false;
  {
    const UniqueHandle handle(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD returned = 0;
    made = handle && ::DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                       static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  }
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    ::RemoveDirectoryW(link.c_str());
    return false;
  }
  return true;
}

INSTANTIATE_TEST_SUITE_P(Backends, FilesContract,
                         ::testing::Values(FilesBackend{"win32", [] { return std::make_unique<Win32FileSystem>(); },
                                                        NoLinksReason(), MakeJunction}),
                         files_contract::FilesBackendName);

INSTANTIATE_TEST_SUITE_P(Backends, EventLoopContract,
                         ::testing::Values(LoopBackend{"win32", [] { return std::make_unique<Win32EventLoop>(); }}),
                         event_loop_contract::LoopBackendName);

}  // namespace
}  // namespace nimbo::win32
