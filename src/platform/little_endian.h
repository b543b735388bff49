// Little-endian fields of binary formats (ZIP records, wave format
// descriptions, WAVE files), read byte by byte so that neither the host's
// byte order nor the field's alignment matters. Header only: the engine
// library and the tools use it without linking the platform library.
#pragma once

#include <cstdint>

namespace nimbo::platform {

inline std::uint16_t ReadLe16(const unsigned char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8);
}

inline std::uint32_t ReadLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace nimbo::platform
