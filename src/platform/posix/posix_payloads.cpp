/*
 * Keeps a process-wide table of named byte ranges, filled by PayloadRegistration constructors at
 * start-up and searched by PosixPayloads::Find, both under one mutex. Opening a ZIP archive is
 * passed on to platform::ZipArchive.
 */
#include "platform/posix/posix_payloads.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/text.h"
#include "platform/zip/zip_archive.h"

namespace nimbo::posix {

namespace {

struct Blob {
  std::string name;
  std::string_view bytes;
};

struct BlobTable {
  std::mutex mutex;
  std::vector<Blob> blobs;
};

// Function-local so that registrations from other translation units find it
// constructed whatever the order of static initialisation.
BlobTable& Table() {
  static BlobTable table;
  return table;
}

}  // namespace

PayloadRegistration::PayloadRegistration(const char* name, const char* begin, const char* end) {
  BlobTable& table = Table();
  const std::lock_guard lock(table.mutex);
  // Only a view of the bytes is stored, so they must outlive the table. A repeated name is
  // appended rather than replaced.
  table.blobs.push_back(Blob{name, std::string_view(begin, static_cast<std::size_t>(end - begin))});
}

std::optional<std::string> PosixPayloads::Find(std::string_view name) {
  BlobTable& table = Table();
  const std::lock_guard lock(table.mutex);
  for (const Blob& blob : table.blobs) {
    // Find copies the first match, so of two names that differ only in ASCII case, the earlier
    // registration wins.
    if (platform::EqualsIgnoreAsciiCase(blob.name, name)) return std::string(blob.bytes);
  }
  return std::nullopt;
}

std::unique_ptr<platform::ZipReader> PosixZipArchives::Open(std::string bytes, std::string& error) {
  error.clear();
  return platform::ZipArchive::Open(std::move(bytes), error);
}

}  // namespace nimbo::posix
