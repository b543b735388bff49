// The public key that update packages must be signed with. The build sets it
// (CMake cache variable NIMBO_UPDATE_PUBLIC_KEY; by default the reference
// service's test key, made in <build>/keys at build time), and the setting
// NIMBO_UPDATE_PUBLIC_KEY overrides it at run time, both as the base64 text
// of src/common/crypto.h.
#pragma once

#include <optional>
#include <string_view>

#include "common/crypto.h"

namespace nimbo::server {

// The build's key text.
std::string_view BuiltInUpdatePublicKey();

// The key in force: the setting's when set, else the build's. Nothing when
// that text is not a public key (then no package is accepted).
std::optional<crypto::PublicKey> UpdatePublicKey();

}  // namespace nimbo::server
