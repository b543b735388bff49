// SHA-256 (FIPS 180-4), small and dependency-free so that the updater, a
// program of its own, can check a package with the same code.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbo::server {

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  std::array<std::uint8_t, 32> Finish();

 private:
  void Block(const std::uint8_t* block);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

// Lower-case hex digest of the bytes.
std::string Sha256Hex(std::string_view bytes);
// Lower-case hex digest of a file read in pieces; nothing when unreadable.
std::optional<std::string> Sha256HexOfFile(const std::filesystem::path& file);

// The digest in a ".sha256" file ("<64 hex digits>" optionally followed by
// blanks and a file name), lower-cased; empty when the text holds none.
std::string ParseChecksumText(std::string_view text);

}  // namespace nimbo::server
