// Plain downloads to a file, bypassing any cache.
#pragma once

#include <filesystem>
#include <string>

namespace nimbo::common {

// ---- Downloads ----

void ClearUrlCache();
// Downloads the address into the file, bypassing any cache; FTP addresses may
// take a user and password. True when the whole body was written.
bool DownloadUrlToFile(const std::string& url, const std::filesystem::path& file,
                       const std::string& user = {}, const std::string& password = {});

}  // namespace nimbo::common
