/*
 * Reads ZIP archives held wholly in memory. Open finds the end record by scanning back from the
 * end of the bytes, refuses multi-part and ZIP64 archives, and walks the central directory into
 * one ZipEntry and one public ZipMember per record, decoding each name to UTF-8 and refusing names
 * that could leave the target folder. Read then follows an entry's local header to its data,
 * copies stored data or inflates deflated data with zlib into a buffer of the declared size, and
 * checks the size and the CRC-32. The archive owns the bytes, and entries_ and members_ are filled
 * in the same order, so one index names both.
 */
#include "platform/zip/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "platform/little_endian.h"
#include "platform/text.h"

namespace nimbo::platform {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint8_t kMadeByUnix = 3;

// Little-endian fields at an offset the caller has checked.
std::uint16_t U16(std::string_view b, std::size_t at) {
  // Callers check bounds first; these helpers do no checking of their own.
  return ReadLe16(reinterpret_cast<const unsigned char*>(b.data()) + at);
}
std::uint32_t U32(std::string_view b, std::size_t at) {
  return ReadLe32(reinterpret_cast<const unsigned char*>(b.data()) + at);
}

std::uint32_t Crc32(std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (!data.empty()) {
    // zlib's crc32 takes a uInt length, which can be narrower than size_t, so large inputs are fed
    // in chunks of at most that many bytes and the running value is carried across.
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(data.size(), std::numeric_limits<uInt>::max()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), chunk);
    data.remove_prefix(chunk);
  }
  return static_cast<std::uint32_t>(crc);
}

// Code page 437's upper half, the encoding of names without the UTF-8 flag
// that are not valid UTF-8 either.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

bool IsValidUtf8(std::string_view text) {
  // Round-tripping changes invalid sequences into U+FFFD.
  return Utf16ToUtf8(Utf8ToUtf16(text)) == text;
}

std::string Cp437ToUtf8(std::string_view raw) {
  std::string out;
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes below 0x80 are ASCII and map to themselves; each higher byte indexes the table at c -
    // 0x80.
    AppendUtf8(out, c < 0x80 ? static_cast<char32_t>(c) : static_cast<char32_t>(kCp437High[c - 0x80]));
  }
  return out;
}

// The member name as UTF-8: flagged UTF-8 as it stands; else Info-ZIP's
// Unicode path field when it belongs to this name; else the bytes when they
// are valid UTF-8 (what archivers on Linux write), else CP437.
std::string DecodeName(std::string_view raw, std::uint16_t flags, std::string_view extra) {
  // A flagged name is still round-tripped, so invalid sequences in it come out replaced rather
  // than passed on raw.
  if ((flags & kFlagUtf8) != 0) return Utf16ToUtf8(Utf8ToUtf16(raw));
  std::size_t at = 0;
  // Each extra field is a 2-byte id and a 2-byte size followed by that many bytes; a field whose
  // size runs past the extra block ends the walk.
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = U16(extra, at);
    const std::uint16_t size = U16(extra, at + 2);
    if (at + 4 + size > extra.size()) break;
    // The Unicode path field is only used with version byte 1 and when its stored CRC-32 matches
    // the raw name, so a field left over from a rename is ignored; its UTF-8 name starts after
    // those 5 bytes.
    if (id == kUnicodePathField && size >= 5 && extra[at + 4] == 1 && U32(extra, at + 5) == Crc32(raw)) {
      return Utf16ToUtf8(Utf8ToUtf16(extra.substr(at + 9, size - 5)));
    }
    at += 4 + size;
  }
  if (IsValidUtf8(raw)) return std::string(raw);
  return Cp437ToUtf8(raw);
}

}  // namespace

bool IsSafeZipMemberName(std::string_view name) {
  // Leading '/' would make an absolute path; backslashes and NUL could be read as separators or
  // terminators by the file system.
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  // "C:x" names a drive on Windows, "a:b" a stream of file a.
  if (name.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Walks every '/'-separated segment, including an empty last one: "a/../b" yields "a", "..", "b"
  // and is refused, while "a/" yields "a" and "".
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::unique_ptr<ZipArchive> ZipArchive::Open(std::string bytes, std::string& error) {
  const std::string_view b(bytes);
  if (b.size() < kEndSize) {
    error = "not a ZIP archive (too short)";
    return nullptr;
  }
  // The end record is last, followed only by a comment of at most 65535 bytes.
  std::size_t end = std::string_view::npos;
  // Scanning is limited to the end record plus the largest possible comment; for a 100-byte file
  // the bound is 0.
  const std::size_t lowest = b.size() - kEndSize > 0xFFFF ? b.size() - kEndSize - 0xFFFF : 0;
  for (std::size_t at = b.size() - kEndSize + 1; at-- > lowest;) {
    // A signature match alone is not enough, because comment bytes can contain it; the comment
    // length at offset 20 must also make the record end exactly at the end of the data, as in a
    // 100-byte file with no comment found at offset 78.
    if (U32(b, at) == kEndSignature && at + kEndSize + U16(b, at + 20) == b.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) {
    error = "not a ZIP archive (no end of central directory; truncated?)";
    return nullptr;
  }
  // Disk numbers must be zero and the entries on this disk must equal the total, otherwise the
  // archive is treated as multi-part.
  if (U16(b, end + 4) != 0 || U16(b, end + 6) != 0 || U16(b, end + 8) != U16(b, end + 10)) {
    error = "multi-part ZIP archives are not supported";
    return nullptr;
  }
  const std::uint16_t count = U16(b, end + 10);
  const std::uint32_t cd_size = U32(b, end + 12);
  const std::uint32_t cd_offset = U32(b, end + 16);
  // The ZIP64 locator, when present, sits directly before the end record.
  if (end >= 20 && U32(b, end - 20) == kZip64LocatorSignature) {
    error = "ZIP64 archives are not supported";
    return nullptr;
  }
  // Summed in 64 bits so that a huge offset plus size cannot wrap and pass the check.
  if (static_cast<std::uint64_t>(cd_offset) + cd_size > end) {
    error = "damaged ZIP archive (central directory out of bounds)";
    return nullptr;
  }

  std::unique_ptr<ZipArchive> archive(new ZipArchive(std::move(bytes)));
  // bytes was moved into the archive, so b no longer views valid data; every later read goes
  // through this view of the archive's own copy.
  const std::string_view data(archive->bytes_);
  std::size_t at = cd_offset;
  const std::size_t cd_end = static_cast<std::size_t>(cd_offset) + cd_size;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each record must start with its signature and leave room for the fixed part before the
    // directory's end.
    if (at + kCentralSize > cd_end || U32(data, at) != kCentralSignature) {
      error = "damaged ZIP archive (central directory record " + std::to_string(i) + ")";
      return nullptr;
    }
    ZipEntry entry;
    entry.made_by_system = static_cast<std::uint8_t>(U16(data, at + 4) >> 8);
    entry.flags = U16(data, at + 8);
    entry.method = U16(data, at + 10);
    entry.crc32 = U32(data, at + 16);
    entry.compressed_size = U32(data, at + 20);
    entry.size = U32(data, at + 24);
    const std::size_t name_size = U16(data, at + 28);
    const std::size_t extra_size = U16(data, at + 30);
    const std::size_t comment_size = U16(data, at + 32);
    entry.external_attributes = U32(data, at + 38);
    entry.local_header_offset = U32(data, at + 42);
    const std::size_t next = at + kCentralSize + name_size + extra_size + comment_size;
    if (next > cd_end) {
      error = "damaged ZIP archive (central directory record " + std::to_string(i) + " runs past its end)";
      return nullptr;
    }
    // All-ones values mean the real number lives in a ZIP64 extra field, which is not read here.
    if (entry.compressed_size == 0xFFFFFFFFu || entry.size == 0xFFFFFFFFu ||
        entry.local_header_offset == 0xFFFFFFFFu) {
      error = "ZIP64 archives are not supported";
      return nullptr;
    }
    const std::string_view raw_name = data.substr(at + kCentralSize, name_size);
    entry.name = DecodeName(raw_name, entry.flags, data.substr(at + kCentralSize + name_size, extra_size));
    if (!IsSafeZipMemberName(entry.name)) {
      error = "member name leaves the target folder: " + entry.name;
      return nullptr;
    }
    ZipMember member;
    member.name = entry.name;
    // back() is safe because the safe-name check has already refused empty names.
    member.is_directory = entry.name.back() == '/';
    // The Unix mode sits in the high half of the external attributes; only
    // the permission bits are taken (no set-user-id, no file type).
    if (entry.made_by_system == kMadeByUnix) member.unix_mode = (entry.external_attributes >> 16) & 0777;
    archive->members_.push_back(std::move(member));
    archive->entries_.push_back(std::move(entry));
    at = next;
  }
  return archive;
}

bool ZipArchive::Read(std::size_t index, std::string& contents, std::string& error) {
  contents.clear();
  if (index >= entries_.size()) {
    error = "no member " + std::to_string(index);
    return false;
  }
  const ZipEntry& entry = entries_[index];
  const std::string_view data(bytes_);
  auto fail = [&](const std::string& why) {
    error = entry.name + ": " + why;
    contents.clear();
    return false;
  };
  if ((entry.flags & kFlagEncrypted) != 0) return fail("encrypted members are not supported");
  // The size cap is checked before the buffer is resized to the declared size.
  if (entry.size > kMaxMemberSize) return fail("member too large");
  // Deflate cannot expand by more than about 1032 to 1: a larger claim is a
  // damaged (or hostile) record, refused before any room is made for it.
  if (entry.method == kMethodDeflated && entry.size > entry.compressed_size * 1032 + 1024) {
    return fail("damaged archive (impossible size)");
  }
  const std::uint64_t local = entry.local_header_offset;
  // local is 64-bit, so the addition cannot wrap before the comparison.
  if (local + kLocalSize > data.size() || U32(data, static_cast<std::size_t>(local)) != kLocalSignature) {
    return fail("damaged archive (local header)");
  }
  const auto l = static_cast<std::size_t>(local);
  // Data starts after the local header's own name and extra lengths, which need not match the
  // central record's.
  const std::uint64_t start = local + kLocalSize + U16(data, l + 26) + U16(data, l + 28);
  if (start + entry.compressed_size > data.size()) return fail("damaged archive (member data truncated)");
  const std::string_view packed = data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(entry.compressed_size));

  if (entry.method == kMethodStored) {
    if (entry.compressed_size != entry.size) return fail("damaged archive (stored sizes differ)");
    contents.assign(packed);
  } else if (entry.method == kMethodDeflated) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fail("cannot start inflating");
    // The output buffer is exactly the declared size, so inflate can never write past it.
    contents.resize(static_cast<std::size_t>(entry.size));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef*>(contents.data());
    stream.avail_out = static_cast<uInt>(contents.size());
    int result = inflate(&stream, Z_FINISH);
    // A stream that claims a size and then wants to write more is damaged;
    // probe with one byte of room past the end to tell.
    char extra = 0;
    // Output full with input left may just be trailing bytes: if inflate then ends without taking
    // the spare byte the member is accepted, but if it writes into it the data was longer than
    // declared.
    if (result == Z_BUF_ERROR && stream.avail_out == 0 && stream.avail_in > 0) {
      stream.next_out = reinterpret_cast<Bytef*>(&extra);
      stream.avail_out = 1;
      result = inflate(&stream, Z_FINISH);
      if (stream.avail_out == 0) result = Z_DATA_ERROR;
    }
    // Read before inflateEnd, which frees the stream's state.
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return fail("damaged member data (inflate failed)");
    if (produced != entry.size) return fail("damaged member data (size differs)");
  } else {
    return fail("compression method " + std::to_string(entry.method) + " is not supported");
  }
  // Checked for both methods, so a stored member is verified as well.
  if (Crc32(contents) != entry.crc32) return fail("damaged member data (CRC-32 mismatch)");
  return true;
}

std::unique_ptr<ZipReader> ZlibZipArchives::Open(std::string bytes, std::string& error) {
  // Hands out the concrete archive through the ZipReader interface; errors come back in error with
  // a null result.
  return ZipArchive::Open(std::move(bytes), error);
}

}  // namespace nimbo::platform
