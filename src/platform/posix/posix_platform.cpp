/*
 * Builds every posix service as a member and points the platform table's slots at them, so the
 * table is valid only while this object lives.
 */
#include "platform/posix/posix_platform.h"

#if defined(NIMBO_HAVE_POSIX_REGISTRY)
#include "platform/posix/posix_registry.h"
#endif

namespace nimbo::posix {

PosixPlatform::PosixPlatform(int argc, char** argv)
    : environment_(argc, argv), shell_(environment_, debug_) {
#if defined(NIMBO_HAVE_POSIX_REGISTRY)
  // The store named by NIMBO_REGISTRY / XDG_STATE_HOME, shared by all processes.
  registry_ = std::make_unique<PosixRegistry>();
#endif
  platform_.files = &files_;
  platform_.shell = &shell_;
  platform_.http = &http_;
  platform_.payloads = &payloads_;
  platform_.zip = &zip_;
  platform_.system = &system_;
  platform_.debug = &debug_;
  platform_.libraries = &libraries_;
  platform_.instance = &instance_;
  platform_.loop = &loop_;
  platform_.environment = &environment_;
  // Null unless the registry is compiled in; every other slot points at a member.
  platform_.registry = registry_.get();
  platform_.user_rights = &user_rights_;
}

PosixPlatform::~PosixPlatform() = default;

}  // namespace nimbo::posix
