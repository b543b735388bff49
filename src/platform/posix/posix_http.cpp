/*
 * Fetches URLs through libcurl, either into memory (Get) or into a temporary file that then
 * replaces the target (DownloadToFile). Both configure an easy handle, point its callbacks at a
 * Transfer record and hand it to Perform. Perform drives a private multi handle and ends the
 * transfer when the Transfer's activity stamp grows older than the read time-out. Failures map to
 * platform error kinds, and their text has any password from the address or the log-in replaced by
 * "***". The PosixHttp constructor runs libcurl's global setup once, before any handle is made,
 * and the last download error is shared state guarded by mutex_.
 */
#include "platform/posix/posix_http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/posix/posix_util.h"
#include "platform/text.h"

namespace nimbo::posix {

namespace {

using Clock = std::chrono::steady_clock;

// Used when a request's connect time-out is 0, and always for downloads: 30000 ms is 30 s.
constexpr long kDefaultConnectTimeoutMs = 30000;
constexpr const char* kDefaultUserAgent = "Nimbo";
// A download gives up when the server sends nothing for this long.
constexpr std::uint32_t kDownloadStallMs = 60000;

// Let unique_ptr free the easy handle and the header list on every return path, the early failures
// included.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// Watches for the read time-out: the time since the connection stood or the
// last byte arrived.
struct Transfer {
  // 0 switches the read time-out off in Perform.
  std::uint32_t read_timeout_ms = 0;
  // Perform counts stall time only once this is true: OnPrereq sets it for Get, and DownloadToFile
  // sets it up front.
  bool connected = false;
  Clock::time_point last_activity = Clock::now();
  bool timed_out = false;
  // Either sink may be unset: Get fills body, DownloadToFile writes to fd (-1 means no file).
  std::string* body = nullptr;
  int fd = -1;
  bool write_failed = false;
  // Filled by OnHeader with lowercase names; null means headers are dropped.
  std::map<std::string, std::string>* headers = nullptr;
};

// Write callback: returning fewer bytes than offered aborts the transfer. The loop covers short
// writes, e.g. 16384 bytes offered and 4096 written leaves 12288 for the next pass.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  t.last_activity = Clock::now();
  if (t.body != nullptr) t.body->append(data, bytes);
  if (t.fd >= 0) {
    size_t done = 0;
    while (done < bytes) {
      const ssize_t n = ::write(t.fd, data + done, bytes - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        t.write_failed = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
      }
      done += static_cast<size_t>(n);
    }
  }
  return bytes;
}

// Header callback, one line per call: "Content-Type: text/html\r\n" becomes "content-type" ->
// "text/html". A repeated name keeps only its last value.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  t.last_activity = Clock::now();
  if (t.headers == nullptr) return bytes;
  std::string_view line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) {
    t.headers->clear();  // a new response (after a redirect or 100 Continue)
    return bytes;
  }
  const std::size_t colon = line.find(':');
  // Lines without a colon, such as the blank line that ends the headers, are skipped.
  if (colon == std::string_view::npos) return bytes;
  std::string name = platform::AsciiLower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  (*t.headers)[std::move(name)] = std::string(value);
  return bytes;
}

// Runs once the connection stands and before the request is sent, so the stall clock starts here
// and the time spent connecting falls under the connect time-out alone.
int OnPrereq(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Runs the transfer on a private multi handle, so that the read time-out is
// checked every 100 ms rather than at libcurl's once-a-second progress pace.
CURLcode Perform(CURL* curl, Transfer& t) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    // A finished transfer skips the time-out check, so it is never reported as timed out.
    if (running == 0) break;
    // Example: read_timeout_ms 5000 and the last byte at t=0; poll wakes at least every 100 ms, so
    // the stall is seen between 5000 and about 5100 ms.
    if (t.read_timeout_ms != 0 && t.connected &&
        Clock::now() - t.last_activity > std::chrono::milliseconds(t.read_timeout_ms)) {
      t.timed_out = true;
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  // curl_multi_perform succeeds even when the transfer failed; the transfer's own result is in its
  // done message.
  if (!t.timed_out && result == CURLE_OK) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
    }
  }
  // The easy handle must leave the multi handle before the multi handle's unique_ptr frees it on
  // return.
  curl_multi_remove_handle(multi.get(), curl);
  return result;
}

// A function-local static is initialised only once, even when constructors run on several threads
// at the same time.
void InitCurlOnce() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// Everything else, e.g. a TLS failure or the CURLE_RECV_ERROR that Perform returns, counts as
// Protocol.
platform::HttpError MapError(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return platform::HttpError::None;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return platform::HttpError::ConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
      return platform::HttpError::Timeout;
    default:
      return platform::HttpError::Protocol;
  }
}

// Replaces every occurrence of the secret in the text.
std::string Scrub(std::string text, const std::string& secret) {
  // An empty secret is found at every position, so the loop below would never end.
  if (secret.empty()) return text;
  std::size_t at = 0;
  while ((at = text.find(secret, at)) != std::string::npos) {
    text.replace(at, secret.size(), "***");
    // Skipping past the "***" keeps a secret such as "*" from matching its own replacement; "a pw
    // b pw" with "pw" becomes "a *** b ***".
    at += 3;
  }
  return text;
}

// The password of the address's user-information part, if any.
std::string UrlPassword(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::size_t start = scheme + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return {};
  return std::string(userinfo.substr(colon + 1));
}

}  // namespace

std::string RedactUrl(std::string_view url) {
  const std::string password = UrlPassword(url);
  if (password.empty()) return std::string(url);
  const std::size_t scheme = url.find("://");
  const std::size_t at = url.find('@', scheme + 3);
  const std::size_t colon = url.find(':', scheme + 3);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

PosixHttp::PosixHttp() { InitCurlOnce(); }

platform::HttpResponse PosixHttp::Get(const platform::HttpRequest& request) {
  platform::HttpResponse response;
  CurlPtr curl(curl_easy_init());
  if (!curl) {
    response.error = platform::HttpError::Protocol;
    response.error_text = "libcurl could not be initialised";
    return response;
  }
  Transfer transfer;
  transfer.read_timeout_ms = request.read_timeout_ms;
  // Body and headers are written straight into the response during the transfer and are cleared
  // below when it fails.
  transfer.body = &response.body;
  transfer.headers = &response.headers;
  // libcurl writes its message here on failure; zeroed, so an empty first byte means it wrote
  // none.
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_USERAGENT,
                   request.user_agent.empty() ? kDefaultUserAgent : request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   request.connect_timeout_ms == 0 ? kDefaultConnectTimeoutMs
                                                   : static_cast<long>(request.connect_timeout_ms));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, OnPrereq);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &transfer);

  const CURLcode code = Perform(c, transfer);
  long status = 0;
  // Without CURLOPT_FAILONERROR an HTTP error status still ends with CURLE_OK, so Get returns it,
  // e.g. 404, as a status rather than an error.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OK) {
    response.status = static_cast<int>(status);
    return response;
  }
  response.error = transfer.timed_out ? platform::HttpError::Timeout : MapError(code);
  response.status = 0;
  response.body.clear();
  response.headers.clear();
  std::string text = transfer.timed_out ? "no data received within the read time-out"
                                        : (error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
  // libcurl messages can echo the address, so its password is replaced.
  response.error_text = Scrub(std::move(text), UrlPassword(request.url));
  return response;
}

bool PosixHttp::DownloadToFile(const std::string& url, const std::filesystem::path& file, const std::string& user,
                               const std::string& password) {
  // Records the reason with both passwords replaced and the address redacted, then returns false,
  // so each failure is a single return.
  auto fail = [&](std::string why) {
    why = Scrub(Scrub(std::move(why), password), UrlPassword(url));
    const std::lock_guard lock(mutex_);
    last_download_error_ = RedactUrl(url) + ": " + why;
    return false;
  };
  // A path such as "dir/" has no file name to build the temporary name from.
  if (file.filename().empty()) return fail("no target file name");
  CurlPtr curl(curl_easy_init());
  if (!curl) return fail("libcurl could not be initialised");

  // Example: "/data/app.bin" gives "/data/.app.bin.part-XXXXXX". mkstemp fills in the X's and
  // creates the file exclusively; being in the same folder keeps the later rename within one file
  // system.
  std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".part-XXXXXX")).string();
  UniqueFd fd(::mkstemp(pattern.data()));
  if (!fd) return fail(std::string("cannot create a file beside the target: ") + std::strerror(errno));
  const std::filesystem::path temp = pattern;
  // Holds a reference to temp, which is declared first and so outlives the guard; every failure
  // return unlinks the partial file.
  struct TempGuard {
    const std::filesystem::path& path;
    bool keep = false;
    ~TempGuard() {
      if (!keep) ::unlink(path.c_str());
    }
  } guard{temp};

  Transfer transfer;
  transfer.fd = fd.get();
  transfer.read_timeout_ms = kDownloadStallMs;
  transfer.connected = true;  // the stall limit also covers the log-in
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  // If the first append fails, headers stays null and no extra headers are sent.
  SlistPtr headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  if (headers) curl_slist_append(headers.get(), "Pragma: no-cache");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // ftp and ftps are allowed for the first request only; redirects may lead only to http or https.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // A status of 400 or above fails the transfer, so an error page never replaces the target.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, kDefaultUserAgent);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kDefaultConnectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (!user.empty()) curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
  if (!password.empty()) curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());

  const CURLcode code = Perform(c, transfer);
  if (code != CURLE_OK) {
    if (transfer.timed_out) return fail("the server sent nothing for 60 s");
    return fail(error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code)));
  }
  if (transfer.write_failed) return fail("cannot write the file");
  // The target's permission bits carry over, e.g. 0755 stays executable; a new target gets 0644,
  // not mkstemp's 0600.
  struct stat st {};
  mode_t mode = 0644;
  if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // fsync before the rename, so the name never points at data that is not yet on disk.
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
    return fail(std::string("cannot write the file: ") + std::strerror(errno));
  }
  // Within one file system the rename replaces the target in a single step: readers see either the
  // old file or the whole new one.
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    return fail(std::string("cannot put the file in place: ") + std::strerror(errno));
  }
  // After the rename the temporary name no longer exists, so the guard must not unlink it.
  guard.keep = true;
  {
    const std::lock_guard lock(mutex_);
    // A success clears the message, so it only ever describes the latest download.
    last_download_error_.clear();
  }
  return true;
}

// Returns a copy taken under the lock, because downloads may run on other threads.
std::string PosixHttp::LastDownloadError() {
  const std::lock_guard lock(mutex_);
  return last_download_error_;
}

}  // namespace nimbo::posix
