// HTTP and FTP through libcurl.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "platform/http.h"

namespace nimbo::posix {

class PosixHttp final : public platform::Http {
 public:
  PosixHttp();

  // The read time-out is the longest time without any received byte once the
  // connection stands (as a socket read time-out behaves), checked every
  // 100 ms; a server that stalls fails with Timeout shortly after it.
  platform::HttpResponse Get(const platform::HttpRequest& request) override;
  // http, https and ftp. The body goes to a temporary file beside the target,
  // which replaces the target only when the whole transfer succeeded, so a
  // failed download leaves no partial file. HTTP error statuses fail;
  // so does a server that sends nothing for 60 s.
  bool DownloadToFile(const std::string& url, const std::filesystem::path& file, const std::string& user = {},
                      const std::string& password = {}) override;
  // There is no URL cache: nothing to do.
  void ClearUrlCache() override {}

  // Why the last download failed, with any password removed.
  std::string LastDownloadError();

 private:
  std::mutex mutex_;
  std::string last_download_error_;
};

// The address with the password of its user-information part replaced by
// "***" (for messages).
std::string RedactUrl(std::string_view url);

}  // namespace nimbo::posix
