// HTTP through WinINet, downloads through URLDownloadToFileW, and the WinINet
// URL cache.
#pragma once

#include <mutex>
#include <string>

#include "platform/http.h"
#include "platform/system.h"

namespace nimbo::win32 {

class Win32Http final : public platform::Http {
 public:
  // Failed downloads are logged on debug, with the address's password hidden.
  explicit Win32Http(platform::DebugOutput& debug);

  // InternetOpenW (direct, no proxy) + InternetOpenUrlW for http and https,
  // never from or into the cache. The connect time-out is
  // INTERNET_OPTION_CONNECT_TIMEOUT, the read time-out
  // INTERNET_OPTION_RECEIVE_TIMEOUT (the longest wait for data).
  platform::HttpResponse Get(const platform::HttpRequest& request) override;
  // DeleteUrlCacheEntryW, URLDownloadToFileW into a file beside the target,
  // DeleteUrlCacheEntryW, and MoveFileExW(MOVEFILE_REPLACE_EXISTING) onto the
  // target only when the whole transfer succeeded: a failed download leaves
  // no partial file. The given account is put into the address's
  // user-information part (percent-encoded) when it has none.
  bool DownloadToFile(const std::string& url, const std::filesystem::path& file, const std::string& user = {},
                      const std::string& password = {}) override;
  // The FindFirstUrlCacheEntryW / FindNextUrlCacheEntryW walk, deleting
  // every entry (DeleteUrlCacheEntryW).
  void ClearUrlCache() override;

  // Why the last download failed, with any password removed.
  std::string LastDownloadError();

 private:
  platform::DebugOutput& debug_;
  std::mutex mutex_;
  std::string last_download_error_;
};

// The address with the password of its user-information part replaced by
// "***" (for messages).
std::string RedactUrl(std::string_view url);
// The address with the account put into its user-information part, each
// part percent-encoded; unchanged when the account is empty or the address
// carries one already.
std::string UrlWithAccount(std::string_view url, const std::string& user, const std::string& password);

}  // namespace nimbo::win32
