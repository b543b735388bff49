/*
 * Fills the platform table with pointers to this object's own services, so each entry stays valid
 * as long as the Win32Platform does.
 */
#include "platform/win32/win32_platform.h"

namespace nimbo::win32 {

// debug_ is declared before shell_, http_ and instance_, so it is already built when they receive
// it.
Win32Platform::Win32Platform() : shell_(debug_), http_(debug_), instance_(debug_) {
  platform_.registry = &registry_;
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
  platform_.services = &services_;
  platform_.audio = &audio_;
  platform_.environment = &environment_;
  platform_.user_rights = &user_rights_;
}

Win32Platform::~Win32Platform() = default;

}  // namespace nimbo::win32
