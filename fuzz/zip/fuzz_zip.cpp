// The ZIP reader on arbitrary bytes: opening and reading every member never
// crashes, and a member read without error has the size its record claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/zip/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto archive = nimbo::platform::ZipArchive::Open(std::string(reinterpret_cast<const char*>(data), size), error);
  if (!archive) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (std::size_t i = 0; i < archive->Members().size(); ++i) {
    if (!nimbo::platform::IsSafeZipMemberName(archive->Members()[i].name)) std::abort();
    std::string contents;
    if (archive->Read(i, contents, error)) {
      if (contents.size() != archive->Entry(i).size) std::abort();
    } else if (error.empty()) {
      std::abort();
    }
  }
  return 0;
}
