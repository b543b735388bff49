// The shared suites of files and the event loop on the win32 backend.
#include <gtest/gtest.h>

#include "contract/event_loop_contract.h"
#include "contract/files_contract.h"
#include "platform/win32/win32_event_loop.h"
#include "platform/win32/win32_filesystem.h"
#include "win32_test_support.h"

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

INSTANTIATE_TEST_SUITE_P(Backends, FilesContract,
                         ::testing::Values(FilesBackend{"win32", [] { return std::make_unique<Win32FileSystem>(); },
                                                        NoLinksReason()}),
                         files_contract::FilesBackendName);

INSTANTIATE_TEST_SUITE_P(Backends, EventLoopContract,
                         ::testing::Values(LoopBackend{"win32", [] { return std::make_unique<Win32EventLoop>(); }}),
                         event_loop_contract::LoopBackendName);

}  // namespace
}  // namespace nimbo::win32
