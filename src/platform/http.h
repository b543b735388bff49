// HTTP and FTP transfers (Indy / WinINet / URLDownloadToFile on Windows,
// libcurl elsewhere).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace nimbo::platform {

struct HttpRequest {
  std::string url;
  std::string user_agent;                 // empty: the backend's default
  std::uint32_t connect_timeout_ms = 0;   // 0: the backend's default
  std::uint32_t read_timeout_ms = 0;      // 0: no read time-out
  bool follow_redirects = true;
};

enum class HttpError {
  None,             // a response arrived (any status)
  ConnectFailed,    // refused, unreachable, name not resolved
  Timeout,          // connect or read time-out
  Protocol,         // malformed response, unsupported scheme
};

struct HttpResponse {
  HttpError error = HttpError::None;
  int status = 0;                          // HTTP status; 0 when no response
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string error_text;                  // the transport's message when error != None
};

class Http {
 public:
  virtual ~Http() = default;
  // One GET; blocks the calling thread for the transfer.
  virtual HttpResponse Get(const HttpRequest& request) = 0;
  // URLDownloadToFileW, bypassing any cache: http, https and ftp addresses
  // (ftp with the user and password of the address's user-information part
  // or the given credentials). True when the whole body was written to file.
  virtual bool DownloadToFile(const std::string& url, const std::filesystem::path& file,
                              const std::string& user = {}, const std::string& password = {}) = 0;
  // DeleteUrlCacheEntryW / the FindFirstUrlCacheEntry walk: backends without a
  // URL cache do nothing.
  virtual void ClearUrlCache() = 0;
};

}  // namespace nimbo::platform
