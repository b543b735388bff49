// The shared suites of files and the event loop on the posix backend.
#include <gtest/gtest.h>

#include "contract/event_loop_contract.h"
#include "contract/files_contract.h"
#include "platform/posix/posix_event_loop.h"
#include "platform/posix/posix_filesystem.h"

namespace nimbo::posix {
namespace {

using event_loop_contract::EventLoopContract;
using event_loop_contract::LoopBackend;
using files_contract::FilesBackend;
using files_contract::FilesContract;

// Each value runs every FilesContract test once; the single posix value gives a factory that
// builds a new PosixFileSystem on each call, and FilesBackendName turns the value into the test
// name suffix.
INSTANTIATE_TEST_SUITE_P(Backends, FilesContract,
                         ::testing::Values(FilesBackend{"posix", [] { return std::make_unique<PosixFileSystem>(); }}),
                         files_contract::FilesBackendName);

// The event loop suite is set up the same way, with a factory that returns a new PosixEventLoop on
// each call.
INSTANTIATE_TEST_SUITE_P(Backends, EventLoopContract,
                         ::testing::Values(LoopBackend{"posix", [] { return std::make_unique<PosixEventLoop>(); }}),
                         event_loop_contract::LoopBackendName);

}  // namespace
}  // namespace nimbo::posix
