#include "platform/posix/posix_payloads.h"

#include <zip.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/text.h"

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

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

class PosixZipReader final : public platform::ZipReader {
 public:
  PosixZipReader(std::unique_ptr<std::string> bytes, std::unique_ptr<zip_t, ZipCloser> archive,
                 std::vector<platform::ZipMember> members)
      : bytes_(std::move(bytes)), archive_(std::move(archive)), members_(std::move(members)) {}

  const std::vector<platform::ZipMember>& Members() const override { return members_; }

  bool Read(std::size_t index, std::string& contents, std::string& error) override {
    contents.clear();
    if (index >= members_.size()) {
      error = "no member at index " + std::to_string(index);
      return false;
    }
    const auto zindex = static_cast<zip_uint64_t>(index);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_.get(), zindex, 0, &stat) != 0) {
      error = members_[index].name + ": " + zip_strerror(archive_.get());
      return false;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_.get(), zindex, 0));
    if (!file) {
      error = members_[index].name + ": " + zip_strerror(archive_.get());
      return false;
    }
    // The declared size is only a hint: a damaged header must not make us
    // allocate gigabytes, so read in chunks.
    std::string out;
    char chunk[64 * 1024];
    for (;;) {
      const zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
      if (got < 0) {
        error = members_[index].name + ": " + zip_file_strerror(file.get());
        return false;
      }
      if (got == 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && out.size() != stat.size) {
      error = members_[index].name + ": size does not match the archive directory";
      return false;
    }
    contents = std::move(out);
    return true;
  }

 private:
  // Declared before the archive so that it outlives it: the archive reads from it.
  std::unique_ptr<std::string> bytes_;
  std::unique_ptr<zip_t, ZipCloser> archive_;
  std::vector<platform::ZipMember> members_;
};

}  // namespace

PayloadRegistration::PayloadRegistration(const char* name, const char* begin, const char* end) {
  BlobTable& table = Table();
  const std::lock_guard lock(table.mutex);
  table.blobs.push_back(Blob{name, std::string_view(begin, static_cast<std::size_t>(end - begin))});
}

std::optional<std::string> PosixPayloads::Find(std::string_view name) {
  BlobTable& table = Table();
  const std::lock_guard lock(table.mutex);
  for (const Blob& blob : table.blobs) {
    if (platform::EqualsIgnoreAsciiCase(blob.name, name)) return std::string(blob.bytes);
  }
  return std::nullopt;
}

std::unique_ptr<platform::ZipReader> PosixZipArchives::Open(std::string bytes, std::string& error) {
  error.clear();
  if (bytes.empty()) {
    error = "empty archive";
    return nullptr;
  }
  zip_error_t zerror;
  zip_error_init(&zerror);
  // The source does not own the buffer (freep = 0): the reader keeps it alive
  // at a fixed address for as long as the archive is open.
  auto buffer = std::make_unique<std::string>(std::move(bytes));
  zip_source_t* source = zip_source_buffer_create(buffer->data(), buffer->size(), 0, &zerror);
  if (source == nullptr) {
    error = zip_error_strerror(&zerror);
    zip_error_fini(&zerror);
    return nullptr;
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &zerror));
  if (!archive) {
    error = zip_error_strerror(&zerror);
    zip_error_fini(&zerror);
    zip_source_free(source);
    return nullptr;
  }
  zip_error_fini(&zerror);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) {
    error = zip_strerror(archive.get());
    return nullptr;
  }
  std::vector<platform::ZipMember> members;
  members.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name == nullptr) {
      error = "member " + std::to_string(i) + ": " + zip_strerror(archive.get());
      return nullptr;
    }
    std::string text = name;
    // Some archivers write "\" between folders; the members' paths are "/" separated.
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
    const bool is_dir = !text.empty() && text.back() == '/';
    members.push_back(platform::ZipMember{std::move(text), is_dir});
  }
  return std::make_unique<PosixZipReader>(std::move(buffer), std::move(archive), std::move(members));
}

}  // namespace nimbo::posix
