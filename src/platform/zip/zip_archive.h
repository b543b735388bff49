// Our own ZIP reader over zlib's raw inflate, the one both builds use for the
// payload archives and the update packages (no ZIP library is available for
// the Windows toolchain). It reads the central directory of an archive held
// in memory, stored and deflated members, checks each member's CRC-32, gives
// names as UTF-8 (the UTF-8 flag, Info-ZIP's Unicode path field, or CP437)
// and the permission bits of members stored on a Unix system,
// and refuses archives with a member name that would leave the folder it is
// unpacked into. Damaged or truncated archives give an error message; no input
// makes it read out of bounds or crash.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/payloads.h"

namespace nimbo::platform {

// One central directory record, as far as the reader uses it.
struct ZipEntry {
  std::string name;  // UTF-8, "/" separated; a trailing "/" marks a folder
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint8_t made_by_system = 0;  // 3: Unix (external attributes >> 16 is the mode)
  std::uint32_t external_attributes = 0;
};

class ZipArchive final : public ZipReader {
 public:
  // Null with a message when the bytes are not a readable ZIP archive (no end
  // record, a central directory out of bounds or damaged, a member name that
  // leaves the target folder, a multi-part or ZIP64 archive).
  static std::unique_ptr<ZipArchive> Open(std::string bytes, std::string& error);

  const std::vector<ZipMember>& Members() const override { return members_; }
  const ZipEntry& Entry(std::size_t index) const { return entries_.at(index); }
  // Inflates one member and checks its size and CRC-32; false with a message
  // naming the member when it is damaged, encrypted or uses another method.
  bool Read(std::size_t index, std::string& contents, std::string& error) override;

  // The largest member this reader unpacks (a bound against archives that
  // claim, or inflate to, more than any payload of ours holds).
  static constexpr std::uint64_t kMaxMemberSize = 1ull << 30;

 private:
  explicit ZipArchive(std::string bytes) : bytes_(std::move(bytes)) {}

  std::string bytes_;
  std::vector<ZipEntry> entries_;
  std::vector<ZipMember> members_;
};

// ZipArchives over ZipArchive, for the backends.
class ZlibZipArchives final : public ZipArchives {
 public:
  std::unique_ptr<ZipReader> Open(std::string bytes, std::string& error) override;
};

// True for a member name that stays inside the folder it is unpacked into:
// not empty, relative ("/x" is not), no ".." part, no NUL, no ":" (a drive
// "C:x" or a stream "a:b" on Windows) and no backslash (which Windows would
// read as a separator).
bool IsSafeZipMemberName(std::string_view name);

}  // namespace nimbo::platform
