#include "platform/posix/posix_platform.h"

namespace nimbo::posix {

PosixPlatform::PosixPlatform(int argc, char** argv)
    : environment_(argc, argv), shell_(environment_, debug_) {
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
  platform_.registry = registry_.get();
}

PosixPlatform::~PosixPlatform() = default;

}  // namespace nimbo::posix
