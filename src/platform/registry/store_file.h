// The persistent store's on-disk form: a Store with its key identities, in a
// small binary layout protected by a CRC-32.
//
//   offset  size  field
//   0       8     magic "NIMBOREG"
//   8       4     format version, 1
//   12      4     reserved, 0
//   16      8     stamp: a random number drawn for every save; readers compare
//                 it to notice that another process saved in between
//   24      8     the store's next key identity
//   32      8     payload length N
//   40      N     payload: the three roots (HKCR, HKCU, HKLM), each as a key
//   40+N    4     CRC-32 (IEEE) of bytes 0 .. 40+N-1
//
//   key   := u64 id, str name, u32 value count, value*, u32 subkey count, key*
//   value := str name, u32 type, u32 data length, data bytes
//   str   := u32 byte length, UTF-8 bytes
//
// All integers little-endian. Subkeys are stored in enumeration order, values
// in creation order; a reader rebuilds the order from the names anyway.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/registry/store.h"

namespace nimbo::registry {

inline constexpr std::size_t kStoreHeaderSize = 40;

Bytes SerializeStore(const Store& store, std::uint64_t stamp);

struct LoadedStore {
  Store store;
  std::uint64_t stamp = 0;
};
// nullopt for anything that is not a complete, intact store file.
std::optional<LoadedStore> DeserializeStore(const Bytes& bytes);
// The stamp from the first kStoreHeaderSize bytes, nullopt when they are no header.
std::optional<std::uint64_t> ReadStamp(const Bytes& header);

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

}  // namespace nimbo::registry
