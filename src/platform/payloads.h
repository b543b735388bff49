// Payloads carried inside the executable (RCDATA resources on Windows,
// compiled-in blobs elsewhere), looked up by name without regard to case.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::platform {

struct ZipMember {
  std::string name;       // path inside the archive, "/" separated
  bool is_directory = false;
  // The permission bits (rwx of owner, group and others, 0777 at most) of a
  // member an archiver on a Unix system stored; 0 when the archive carries
  // none (Windows archivers, the fake's archives).
  std::uint32_t unix_mode = 0;
};

class Payloads {
 public:
  virtual ~Payloads() = default;
  // FindResourceW(RT_RCDATA) + LoadResource: the raw bytes, or nothing.
  virtual std::optional<std::string> Find(std::string_view name) = 0;
};

// A ZIP archive read from memory (the run-time library's ZIP reader).
class ZipReader {
 public:
  virtual ~ZipReader() = default;
  // Members in archive order.
  virtual const std::vector<ZipMember>& Members() const = 0;
  // Inflates one member; false (with a message) when it is damaged.
  virtual bool Read(std::size_t index, std::string& contents, std::string& error) = 0;
};

class ZipArchives {
 public:
  virtual ~ZipArchives() = default;
  // Null with a message when the bytes are not a readable ZIP archive.
  virtual std::unique_ptr<ZipReader> Open(std::string bytes, std::string& error) = 0;
};

}  // namespace nimbo::platform
