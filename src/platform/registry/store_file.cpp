/*
 * Converts a Store to its binary file form and back. Writer appends little-endian integers,
 * length-prefixed strings and whole key trees depth-first. SerializeStore builds the payload first
 * so that its length can precede it, then appends a CRC-32 of everything before. DeserializeStore
 * checks the header, the exact length and the CRC, then a bounds-checked Reader rebuilds the three
 * roots through Store::AddLoadedSubkey, failing on duplicate or invalid names, excess depth or
 * leftover bytes.
 */
#include "platform/registry/store_file.h"

#include <array>
#include <cstring>

namespace nimbo::registry {

namespace {

constexpr char kMagic[8] = {'N', 'I', 'M', 'B', 'O', 'R', 'E', 'G'};
constexpr std::uint32_t kVersion = 1;

// Builds the byte-wise table for the reflected IEEE CRC-32: entry i is i shifted through eight bit
// steps of the polynomial.
std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

class Writer {
 public:
  void U32(std::uint32_t v) {
    // The least significant byte comes first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Raw(const std::uint8_t* data, std::size_t size) { out.insert(out.end(), data, data + size); }
  void Str(const std::string& s) {
    // The length prefix counts bytes, not characters.
    U32(static_cast<std::uint32_t>(s.size()));
    Raw(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  // Writes in pre-order (id, name, values, then subkey count and each subkey's full record), the
  // order that DeserializeStore and KeyBody read back.
  void KeyTree(const Key& key) {
    U64(key.id());
    Str(key.name());
    U32(static_cast<std::uint32_t>(key.values().size()));
    for (const NamedValue& v : key.values()) {
      Str(v.name);
      U32(static_cast<std::uint32_t>(v.value.type));
      U32(static_cast<std::uint32_t>(v.value.data.size()));
      Raw(v.value.data.data(), v.value.data.size());
    }
    U32(static_cast<std::uint32_t>(key.subkeys().size()));
    for (const auto& sub : key.subkeys()) KeyTree(*sub);
  }
  Bytes out;
};

class Reader {
 public:
  Reader(const Bytes& bytes, std::size_t begin, std::size_t end) : bytes_(bytes), pos_(begin), end_(end) {}

  bool U32(std::uint32_t& v) {
    // Comparing the remaining length `end_ - pos_` avoids computing pos_ + 4, which could
    // overflow; a failed read leaves pos_ unchanged.
    if (end_ - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes_[pos_ + static_cast<std::size_t>(i)]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool U64(std::uint64_t& v) {
    if (end_ - pos_ < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(bytes_[pos_ + static_cast<std::size_t>(i)]) << (8 * i);
    pos_ += 8;
    return true;
  }
  bool Blob(std::size_t size, const std::uint8_t*& data) {
    if (end_ - pos_ < size) return false;
    // `data` points into the caller's buffer and is valid only while that buffer lives.
    data = bytes_.data() + pos_;
    pos_ += size;
    return true;
  }
  bool Str(std::string& s) {
    std::uint32_t n = 0;
    const std::uint8_t* data = nullptr;
    if (!U32(n) || !Blob(n, data)) return false;
    s.assign(reinterpret_cast<const char*>(data), n);
    return true;
  }
  // Reads the body of a key (after its id and name) into `key`.
  bool KeyBody(Store& store, Key& key, std::size_t depth) {
    std::uint32_t values = 0;
    if (!U32(values)) return false;
    for (std::uint32_t i = 0; i < values; ++i) {
      std::string name;
      std::uint32_t type = 0;
      std::uint32_t size = 0;
      const std::uint8_t* data = nullptr;
      if (!Str(name) || !U32(type) || !U32(size) || !Blob(size, data)) return false;
      // SetValue would silently merge a second name equal under NamesEqual, such as "a" after "A",
      // so such a file is treated as damaged.
      if (key.FindValue(name) != nullptr) return false;  // duplicate names: damaged
      key.SetValue(name, RegValue{static_cast<RegType>(type), Bytes(data, data + size)});
    }
    std::uint32_t subkeys = 0;
    if (!U32(subkeys)) return false;
    // Roots are read at depth 0, so keys may nest kMaxKeyDepth levels; a key at that depth with
    // subkeys fails. This also bounds the recursion.
    if (subkeys > 0 && depth >= kMaxKeyDepth) return false;
    for (std::uint32_t i = 0; i < subkeys; ++i) {
      std::uint64_t id = 0;
      std::string name;
      if (!U64(id) || !Str(name)) return false;
      const auto parts = SplitKeyPath(name);
      // The name must split into exactly one valid component and must not already exist
      // case-insensitively, because AddLoadedSubkey inserts without checking.
      if (!parts || parts->size() != 1 || key.FindSubkey(name) != nullptr) return false;
      // The stored identity is kept, and AddLoadedSubkey raises the store's counter past it.
      Key& sub = store.AddLoadedSubkey(key, std::move(name), id);
      if (!KeyBody(store, sub, depth + 1)) return false;
    }
    return true;
  }
  bool AtEnd() const { return pos_ == end_; }

 private:
  const Bytes& bytes_;
  std::size_t pos_;
  std::size_t end_;
};

// Reads without bounds checks; callers use it only after HeaderOk or the length test.
std::uint64_t GetU64(const Bytes& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
  return v;
}

std::uint32_t GetU32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + static_cast<std::size_t>(i)]) << (8 * i);
  return v;
}

bool HeaderOk(const Bytes& bytes) {
  // The reserved field at offset 12 is not checked.
  return bytes.size() >= kStoreHeaderSize && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0 &&
         GetU32(bytes, 8) == kVersion;
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  // The table is built once, on the first call.
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  // Inverting before and after is the standard IEEE form; with no data the result is 0.
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

Bytes SerializeStore(const Store& store, std::uint64_t stamp) {
  Writer payload;
  // The payload is written to its own buffer because its length must precede it in the file.
  for (const RegRoot root : kAllRoots) payload.KeyTree(store.Root(root));
  Writer w;
  w.Raw(reinterpret_cast<const std::uint8_t*>(kMagic), sizeof kMagic);
  w.U32(kVersion);
  w.U32(0);
  w.U64(stamp);
  w.U64(store.next_id());
  w.U64(payload.out.size());
  w.Raw(payload.out.data(), payload.out.size());
  // The CRC covers the header and the payload and lands at offset 40+N.
  w.U32(Crc32(w.out.data(), w.out.size()));
  return std::move(w.out);
}

std::optional<std::uint64_t> ReadStamp(const Bytes& header) {
  // Only the header is examined, so `header` may be just the first kStoreHeaderSize bytes.
  if (!HeaderOk(header)) return std::nullopt;
  return GetU64(header, 16);
}

std::optional<LoadedStore> DeserializeStore(const Bytes& bytes) {
  if (!HeaderOk(bytes)) return std::nullopt;
  const std::uint64_t length = GetU64(bytes, 32);
  // The first test keeps the subtraction in the second from wrapping; exactly four bytes must
  // follow the payload, so a 100-byte file requires N = 56, and truncated or padded files fail.
  if (length > bytes.size() - kStoreHeaderSize || bytes.size() - kStoreHeaderSize - length != 4) {
    return std::nullopt;
  }
  const std::size_t end = kStoreHeaderSize + static_cast<std::size_t>(length);
  if (Crc32(bytes.data(), end) != GetU32(bytes, end)) return std::nullopt;

  LoadedStore loaded;
  loaded.stamp = GetU64(bytes, 16);
  Reader r(bytes, kStoreHeaderSize, end);
  for (const RegRoot root : kAllRoots) {
    std::uint64_t id = 0;
    std::string name;
    // A root's stored id and name are read but discarded: roots keep the ones the Store
    // constructor gave them.
    if (!r.U64(id) || !r.Str(name)) return std::nullopt;
    Key& key = loaded.store.Root(root);
    if (!r.KeyBody(loaded.store, key, 0)) return std::nullopt;
  }
  // Leftover payload bytes after the three roots mean the file is damaged.
  if (!r.AtEnd()) return std::nullopt;
  // Identities handed out later must not collide with stored ones.
  const std::uint64_t next = GetU64(bytes, 24);
  // The saved counter can exceed every loaded id, for example after keys were deleted, so the
  // larger value is kept to stop those ids from being reused.
  if (next > loaded.store.next_id()) loaded.store.set_next_id(next);
  return loaded;
}

}  // namespace nimbo::registry
