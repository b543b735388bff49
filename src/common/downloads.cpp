/*
 * Thin wrappers over the platform's HTTP service. Each quietly gives up (false, or nothing) when
 * no HTTP service exists. A download first clears the URL cache so the file comes from the server,
 * and any thrown error becomes false.
 */
#include "common/downloads.h"

#include <exception>

#include "common/debug_log.h"
#include "platform/platform.h"

namespace nimbo::common {

// ---- Downloads ----

void ClearUrlCache() {
  if (platform::Http* http = platform::Sys().http) http->ClearUrlCache();
}

bool DownloadUrlToFile(const std::string& url, const std::filesystem::path& file, const std::string& user,
                       const std::string& password) {
  try {
    platform::Http* http = platform::Sys().http;
    if (http == nullptr) return false;
    http->ClearUrlCache();
    return http->DownloadToFile(url, file, user, password);
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return std::string("DownloadUrlToFile : ") + e.what(); });
    return false;
  }
}

}  // namespace nimbo::common
