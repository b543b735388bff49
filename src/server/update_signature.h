// What an update package's signature covers: the package's file name, which
// carries the product and the version ("nimbo.1.0.2602.913.zip"), and its
// bytes. A signature made for one name never passes for another, so a
// package cannot be served under the name of another product or version (an
// old, once-signed package offered as the current one).
//
// The signed message is ASCII, three lines, each ended by "\n" (0x0A):
//
//   nimbo update package v2
//   <package file name>
//   <SHA-256 of the package file, 64 lower-case hex digits>
//
// and the signature is its Ed25519 signature (RFC 8032, the message itself,
// no pre-hash), base64 on one line in "<package file name>.sig". The digest
// stands in for the bytes so that a package of any size is signed in one
// short message; any Ed25519 tool makes it (docs/operators.md: openssl pkeyutl -rawin).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/crypto.h"

namespace nimbo::update_signature {

inline constexpr std::string_view kFirstLine = "nimbo update package v2";

// A name the message can carry: 1 to 255 printable ASCII characters other
// than folder separators and ':' (no line end can shift the lines).
bool IsSignableName(std::string_view package_name);

// The signed message; nothing when the name is not signable.
std::optional<std::string> SignedMessage(std::string_view package_name, const crypto::Sha256Digest& digest);

std::optional<crypto::Signature> Sign(const crypto::SecretKey& key, std::string_view package_name,
                                      const crypto::Sha256Digest& digest);

// True only when signature was made with the key's secret half for this
// name and this digest.
bool Verify(const crypto::PublicKey& key, std::string_view package_name, const crypto::Sha256Digest& digest,
            const crypto::Signature& signature);

}  // namespace nimbo::update_signature
