/*
 * Performs HTTP GETs and file downloads over WinINet. FetchHttp does the work: it cracks the
 * address into an HttpTarget, opens the session, connection and request handles owned by
 * InternetHandle, sets their time-outs, sends the request, reads the status and headers, then
 * streams the body to a sink. Get collects that body in memory. DownloadToFile writes it into a
 * temporary file beside the target and renames the file into place, and it uses URLDownloadToFileW
 * for addresses that are not http. RedactUrl and UrlWithAccount edit the user-information part
 * located by FindUserInfo. The last download error is shared under mutex_.
 */
#include "platform/win32/win32_http.h"

#include "platform/win32/win32_util.h"

#include <urlmon.h>
#include <wininet.h>
#include <winsock2.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/text.h"

namespace nimbo::win32 {

namespace fs = std::filesystem;

namespace {

// Used when the request gives 0. It applies to the session and also, in FetchHttp, as the
// request's connect and send time-outs.
constexpr DWORD kDefaultConnectTimeoutMs = 30000;
constexpr wchar_t kDefaultUserAgent[] = L"Nimbo";
// A download gives up after this long without data.
constexpr std::uint32_t kDownloadStallMs = 60000;

// Owns a WinINet handle (InternetCloseHandle).
class InternetHandle {
 public:
  // Closing happens in the destructor, so in FetchHttp the request, connection and session handles
  // close in reverse order of declaration, each child before its parent.
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (handle_ != nullptr) ::InternetCloseHandle(handle_);
  }
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

// Codes in WinINet's range are formatted as "WinINet error " plus the number, then ": " and the
// module's message with its trailing CR/LF trimmed when one is found. Any other code goes to
// SystemMessage.
std::string InternetMessage(DWORD code) {
  // WinINet's own codes have their texts in wininet.dll.
  if (code >= INTERNET_ERROR_BASE && code <= INTERNET_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          ::GetModuleHandleW(L"wininet.dll"), code, 0,
                                          reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
      std::wstring_view view(buffer, length);
      while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r')) view.remove_suffix(1);
      text = Narrow(view);
    }
    if (buffer != nullptr) ::LocalFree(buffer);
    return "WinINet error " + std::to_string(code) + (text.empty() ? std::string() : ": " + text);
  }
  return SystemMessage(code);
}

// Any code not listed here counts as a protocol error.
platform::HttpError Classify(DWORD code) {
  switch (code) {
    case ERROR_INTERNET_TIMEOUT:
    case WSAETIMEDOUT:  // what wine's WinINet passes on from a timed-out read
      return platform::HttpError::Timeout;
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CONNECTION_RESET:
    case ERROR_INTERNET_CONNECTION_ABORTED:
      return platform::HttpError::ConnectFailed;
    default:
      return platform::HttpError::Protocol;
  }
}

bool IsHttpAddress(std::string_view url) {
  const std::string lower = platform::AsciiLower(url.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// Header names are lowercased, and a repeated header is joined with ", ". "Accept: a" followed by
// "accept: b" gives "accept" = "a, b". The status line, lines without a colon and lines starting
// with one are skipped, including the empty line that the final CRLF leaves.
void ParseHeaders(std::wstring_view raw, std::map<std::string, std::string>& headers) {
  bool first = true;
  while (!raw.empty()) {
    const std::size_t end = raw.find(L"\r\n");
    const std::wstring_view line = raw.substr(0, end);
    // With no CRLF left, the rest of the text is the last line and the loop ends after it.
    raw.remove_prefix(end == std::wstring_view::npos ? raw.size() : end + 2);
    if (first) {  // the status line
      first = false;
      continue;
    }
    const std::size_t colon = line.find(L':');
    if (colon == std::wstring_view::npos || colon == 0) continue;
    std::wstring_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == L' ' || value.front() == L'\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == L' ' || value.back() == L'\t')) value.remove_suffix(1);
    const std::string name = platform::AsciiLower(Narrow(line.substr(0, colon)));
    std::string text = Narrow(value);
    auto [it, inserted] = headers.emplace(name, text);
    if (!inserted) it->second += ", " + text;
  }
}

// Only the unreserved characters stay as they are; every other byte, including each byte of a
// multi-byte UTF-8 character, becomes %XX in upper-case hex. "p:w d" gives "p%3Aw%20d".
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Where the user-information part of an address is: [start, at) with the
// "@" at `at`; nothing when the address has none.
bool FindUserInfo(std::string_view url, std::size_t& start, std::size_t& at) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  start = scheme + 3;
  const std::size_t authority_end = url.find_first_of("/?#", start);
  const std::string_view authority =
      url.substr(start, authority_end == std::string_view::npos ? std::string_view::npos : authority_end - start);
  const std::size_t found = authority.rfind('@');
  if (found == std::string_view::npos) return false;
  at = start + found;
  return true;
}

}  // namespace

std::string RedactUrl(std::string_view url) {
  std::size_t start = 0;
  std::size_t at = 0;
  if (!FindUserInfo(url, start, at)) return std::string(url);
  const std::size_t colon = url.substr(start, at - start).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start + colon + 1)) + "***" + std::string(url.substr(at));
}

std::string UrlWithAccount(std::string_view url, const std::string& user, const std::string& password) {
  std::size_t start = 0;
  std::size_t at = 0;
  if (user.empty() || FindUserInfo(url, start, at)) return std::string(url);
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::string account = PercentEncode(user);
  if (!password.empty()) account += ":" + PercentEncode(password);
  return std::string(url.substr(0, scheme + 3)) + account + "@" + std::string(url.substr(scheme + 3));
}

Win32Http::Win32Http(platform::DebugOutput& debug) : debug_(debug) {}

namespace {

struct HttpTarget {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring user;
  std::wstring password;
  std::wstring object;  // path and query
};

// Setting each length to 1 with a null pointer makes InternetCrackUrlW return pointers into wide
// instead of copies, so every part is copied into target before wide goes out of scope.
bool CrackHttpUrl(const std::string& url, HttpTarget& target) {
  if (!IsHttpAddress(url)) return false;
  const std::wstring wide = Wide(url);
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = 1;
  parts.dwUserNameLength = 1;
  parts.dwPasswordLength = 1;
  parts.dwUrlPathLength = 1;
  parts.dwExtraInfoLength = 1;
  if (!::InternetCrackUrlW(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) return false;
  target.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  if (parts.lpszUserName != nullptr) target.user.assign(parts.lpszUserName, parts.dwUserNameLength);
  if (parts.lpszPassword != nullptr) target.password.assign(parts.lpszPassword, parts.dwPasswordLength);
  if (parts.lpszUrlPath != nullptr) target.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) target.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.object.empty()) target.object = L"/";
  return true;
}

// One GET over WinINet: the status and headers into the response, the body
// handed to the sink piece by piece (false from the sink stops the transfer).
// A body shorter than its Content-Length is an error, as is any transport
// failure; then the status is 0.
void FetchHttp(const platform::HttpRequest& request, platform::HttpResponse& response,
               const std::function<bool(const char*, std::size_t)>& sink) {
  // The status is forced to 0, so a partial transfer is never read as a success. Headers already
  // parsed stay in the response.
  auto fail = [&](platform::HttpError error, std::string text) {
    response.error = error;
    response.error_text = std::move(text);
    response.status = 0;
  };
  HttpTarget target;
  if (!CrackHttpUrl(request.url, target)) return fail(platform::HttpError::Protocol, "unsupported scheme or address");
  const std::wstring agent = request.user_agent.empty() ? std::wstring(kDefaultUserAgent) : Wide(request.user_agent);
  // INTERNET_OPEN_TYPE_DIRECT goes straight to the server without a proxy.
  const InternetHandle session(::InternetOpenW(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  if (!session) return fail(platform::HttpError::Protocol, InternetMessage(::GetLastError()));
  DWORD connect_timeout = request.connect_timeout_ms == 0 ? kDefaultConnectTimeoutMs : request.connect_timeout_ms;
  ::InternetSetOptionW(session.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &connect_timeout, sizeof connect_timeout);
  const InternetHandle connection(::InternetConnectW(session.get(), target.host.c_str(), target.port,
                                                     target.user.empty() ? nullptr : target.user.c_str(),
                                                     target.password.empty() ? nullptr : target.password.c_str(),
                                                     INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) {
    const DWORD code = ::GetLastError();
    return fail(Classify(code), InternetMessage(code));
  }
  // The request always goes to the server, is not written to the cache, and sends no cookies and
  // shows no dialogs.
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
  if (target.https) flags |= INTERNET_FLAG_SECURE;
  if (!request.follow_redirects) flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
  const InternetHandle http(
      ::HttpOpenRequestW(connection.get(), L"GET", target.object.c_str(), nullptr, nullptr, nullptr, flags, 0));
  if (!http) {
    const DWORD code = ::GetLastError();
    return fail(Classify(code), InternetMessage(code));
  }
  // On the request itself: that is where every WinINet version honours them.
  // No read time-out means the longest one (0 would mean none at all).
  DWORD receive_timeout = request.read_timeout_ms == 0 ? 0xFFFFFFFFu : request.read_timeout_ms;
  ::InternetSetOptionW(http.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &connect_timeout, sizeof connect_timeout);
  ::InternetSetOptionW(http.get(), INTERNET_OPTION_SEND_TIMEOUT, &connect_timeout, sizeof connect_timeout);
  ::InternetSetOptionW(http.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &receive_timeout, sizeof receive_timeout);
  ::InternetSetOptionW(http.get(), INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &receive_timeout, sizeof receive_timeout);
  // The difference is unsigned, so it stays right across a GetTickCount wrap. With a read time-out
  // of 60000 ms, an abort after 61000 ms is reported as Timeout, while one after 500 ms goes
  // through Classify as ConnectFailed.
  const DWORD sent_at = ::GetTickCount();
  if (!::HttpSendRequestW(http.get(), nullptr, 0, nullptr, 0)) {
    const DWORD code = ::GetLastError();
    // wine's WinINet reports a server that never answers within the receive
    // time-out as a dropped connection; a drop that comes only once the
    // time-out has run out is that time-out.
    const bool waited_out = request.read_timeout_ms != 0 && code == ERROR_INTERNET_CONNECTION_ABORTED &&
                            ::GetTickCount() - sent_at >= request.read_timeout_ms;
    return fail(waited_out ? platform::HttpError::Timeout : Classify(code), InternetMessage(code));
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  // HTTP_QUERY_FLAG_NUMBER returns the status as a DWORD instead of text.
  if (!::HttpQueryInfoW(http.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
    return fail(platform::HttpError::Protocol, InternetMessage(::GetLastError()));
  }
  // The first call, with no buffer, only asks for the size in bytes. The second call sets
  // header_bytes to what it actually wrote. A failure here leaves the response without headers and
  // is not an error.
  DWORD header_bytes = 0;
  ::HttpQueryInfoW(http.get(), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &header_bytes, nullptr);
  if (header_bytes > 0) {
    // One wchar_t is added beyond the reported size.
    std::vector<wchar_t> raw(header_bytes / sizeof(wchar_t) + 1);
    if (::HttpQueryInfoW(http.get(), HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &header_bytes, nullptr)) {
      ParseHeaders(std::wstring_view(raw.data(), header_bytes / sizeof(wchar_t)), response.headers);
    }
  }

  // Counts the bytes handed to the sink, for the Content-Length check below.
  std::uint64_t received = 0;
  char buffer[16 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::InternetReadFile(http.get(), buffer, sizeof buffer, &got)) {
      const DWORD code = ::GetLastError();
      return fail(Classify(code), InternetMessage(code));
    }
    if (got == 0) break;
    received += got;
    // A sink that returns false stops the transfer, and the stop is reported as a protocol error.
    if (!sink(buffer, got)) return fail(platform::HttpError::Protocol, "the body could not be kept");
  }
  const auto length = response.headers.find("content-length");
  if (length != response.headers.end()) {
    char* end = nullptr;
    // A value that does not parse (end equals the start) is ignored. "content-length: 1000" with
    // 600 bytes received fails with "the response ended after 600 of 1000 bytes". A longer body is
    // not flagged.
    const unsigned long long expected = std::strtoull(length->second.c_str(), &end, 10);
    if (end != length->second.c_str() && received < expected) {
      return fail(platform::HttpError::Protocol, "the response ended after " + std::to_string(received) + " of " +
                                                     std::to_string(expected) + " bytes");
    }
  }
  // The status is set only here, after the whole body has been read and checked.
  response.status = static_cast<int>(status);
}

}  // namespace

platform::HttpResponse Win32Http::Get(const platform::HttpRequest& request) {
  platform::HttpResponse response;
  FetchHttp(request, response, [&](const char* data, std::size_t size) {
    response.body.append(data, size);
    return true;
  });
  // After an error the body is emptied, so the caller never sees a partial body.
  if (response.error != platform::HttpError::None) response.body.clear();
  return response;
}

bool Win32Http::DownloadToFile(const std::string& url, const fs::path& file, const std::string& user,
                               const std::string& password) {
  // The account goes into the address itself, while messages name the caller's url through
  // RedactUrl.
  const std::string address = UrlWithAccount(url, user, password);
  const std::wstring wide = Wide(address);
  auto fail = [&](const std::string& why) {
    const std::string message = "DownloadToFile : " + RedactUrl(url) + " : " + why;
    {
      const std::lock_guard lock(mutex_);
      last_download_error_ = message;
    }
    debug_.Write(message);
    return false;
  };
  if (!file.has_filename()) return fail("no file name");
  static std::atomic<unsigned> counter{0};
  // The temporary file sits in the same folder, so the final MoveFileExW is a rename there. For
  // "app.zip" the name is ".app.zip.part-" followed by the process id, "-" and the counter. The
  // counter keeps two downloads of the same file in one process apart.
  const fs::path temp = file.parent_path() / (L"." + file.filename().native() + L".part-" +
                                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                              std::to_wstring(counter.fetch_add(1)));
  ::DeleteUrlCacheEntryW(wide.c_str());
  if (IsHttpAddress(address)) {
    // URLDownloadToFileW takes an error page or a cut-off body for a
    // download: over http the transfer goes through WinINet, where both are
    // failures.
    UniqueHandle out(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    // CREATE_NEW fails when a file with that temporary name already exists.
    if (!out) return fail("cannot write beside the file: " + SystemMessage(::GetLastError()));
    platform::HttpRequest request;
    request.url = address;
    // Only the read time-out is set, so a stalled body fails after kDownloadStallMs without data,
    // however long the whole download takes.
    request.read_timeout_ms = kDownloadStallMs;
    platform::HttpResponse response;
    bool written = true;
    FetchHttp(request, response, [&](const char* data, std::size_t size) {
      DWORD put = 0;
      // A failed or short write makes the sink return false, which stops the transfer.
      written = ::WriteFile(out.get(), data, static_cast<DWORD>(size), &put, nullptr) && put == size;
      return written;
    });
    // The handle was opened with no sharing, so it is closed here, before the file is deleted or
    // renamed.
    out.Reset();
    ::DeleteUrlCacheEntryW(wide.c_str());
    // A response outside 200 to 299, such as 404, fails with "status 404", and the partial file is
    // removed.
    if (response.error != platform::HttpError::None || response.status < 200 || response.status > 299) {
      ::DeleteFileW(temp.c_str());
      return fail(response.error != platform::HttpError::None ? response.error_text
                                                              : "status " + std::to_string(response.status));
    }
  } else {
    // Other schemes go to URLDownloadToFileW, and any result other than S_OK is a failure reported
    // as eight hex digits.
    const HRESULT hr = ::URLDownloadToFileW(nullptr, wide.c_str(), temp.c_str(), 0, nullptr);
    ::DeleteUrlCacheEntryW(wide.c_str());
    if (hr != S_OK) {
      ::DeleteFileW(temp.c_str());
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
      return fail(std::string("URLDownloadToFileW failed with ") + code);
    }
  }
  // An existing target is replaced. If the rename fails, the temporary file is deleted and the
  // target stays as it was.
  if (!::MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return fail("the file could not be put in place: " + SystemMessage(code));
  }
  return true;
}

// Walks the whole URL cache and deletes each entry by its source URL. Before each entry, a call
// with no buffer learns the size it needs.
void Win32Http::ClearUrlCache() {
  DWORD size = 0;
  std::vector<unsigned char> buffer;
  ::FindFirstUrlCacheEntryW(nullptr, nullptr, &size);
  if (size == 0) return;
  buffer.assign(size, 0);
  auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
  entry->dwStructSize = size;
  HANDLE walk = ::FindFirstUrlCacheEntryW(nullptr, entry, &size);
  if (walk == nullptr) return;
  for (;;) {
    if (entry->lpszSourceUrlName != nullptr) ::DeleteUrlCacheEntryW(entry->lpszSourceUrlName);
    size = 0;
    ::FindNextUrlCacheEntryW(walk, nullptr, &size);
    // The walk ends when no size is reported or the error is anything but
    // ERROR_INSUFFICIENT_BUFFER, which is how the end of the cache shows.
    if (size == 0 || ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.assign(size, 0);
    entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
    entry->dwStructSize = size;
    if (!::FindNextUrlCacheEntryW(walk, entry, &size)) break;
  }
  ::FindCloseUrlCache(walk);
}

// The message is copied under the lock because DownloadToFile may write it from another thread.
std::string Win32Http::LastDownloadError() {
  const std::lock_guard lock(mutex_);
  return last_download_error_;
}

}  // namespace nimbo::win32
