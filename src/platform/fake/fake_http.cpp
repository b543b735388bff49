#include "platform/fake/fake_http.h"

namespace nimbo::fake {

namespace {

// "ftp://user:secret@host/x" -> "ftp://user:***@host/x".
std::string Redacted(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t start = scheme + 3;
  const std::size_t slash = url.find('/', start);
  const std::size_t at = url.rfind('@', slash == std::string::npos ? url.size() : slash);
  if (at == std::string::npos || at < start) return url;
  const std::size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string Outcome(const platform::HttpResponse& response) {
  switch (response.error) {
    case platform::HttpError::None:
      return std::to_string(response.status);
    case platform::HttpError::ConnectFailed:
      return "ConnectFailed";
    case platform::HttpError::Timeout:
      return "Timeout";
    case platform::HttpError::Protocol:
      return "Protocol";
  }
  return "?";
}

}  // namespace

FakeHttp::FakeHttp(OperationLog& log, FakeFileSystem& files, platform::EventLoop& loop)
    : log_(log), files_(files), loop_(loop) {}

platform::HttpResponse FakeHttp::Answer(const platform::HttpRequest& request, std::uint32_t& delay) {
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
    urls_.push_back(request.url);
    const auto it = scripts_.find(request.url);
    if (it != scripts_.end() && !it->second.empty()) {
      ScriptedHttp answer = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
      delay = answer.delay_ms;
      return answer.response;
    }
  }
  platform::HttpResponse refused;
  refused.error = platform::HttpError::ConnectFailed;
  refused.error_text = "connection refused";
  return refused;
}

platform::HttpResponse FakeHttp::Get(const platform::HttpRequest& request) {
  std::uint32_t delay = 0;
  platform::HttpResponse response = Answer(request, delay);
  if (delay > 0) loop_.Sleep(delay);
  log_.Add("HttpGet " + Redacted(request.url) + " -> " + Outcome(response));
  return response;
}

bool FakeHttp::DownloadToFile(const std::string& url, const std::filesystem::path& file,
                              const std::string& user, const std::string& password) {
  platform::HttpRequest request;
  request.url = url;
  std::uint32_t delay = 0;
  const platform::HttpResponse response = Answer(request, delay);
  if (delay > 0) loop_.Sleep(delay);
  bool ok = response.error == platform::HttpError::None && response.status >= 200 && response.status < 300;
  if (ok) ok = files_.WriteFile(file, response.body);
  log_.Add("DownloadToFile " + Redacted(url) + " -> " + FakeFileSystem::Normalize(file) +
           (ok ? " ok" : " FAILED"));
  const std::lock_guard lock(mutex_);
  downloads_.push_back(DownloadRecord{url, file, user, password, ok});
  return ok;
}

void FakeHttp::ClearUrlCache() {
  log_.Add("ClearUrlCache");
  const std::lock_guard lock(mutex_);
  ++cache_clears_;
}

void FakeHttp::Respond(const std::string& url, int status, std::string body,
                       std::map<std::string, std::string> headers, std::uint32_t delay_ms) {
  ScriptedHttp answer;
  answer.response.status = status;
  answer.response.body = std::move(body);
  answer.response.headers = std::move(headers);
  answer.delay_ms = delay_ms;
  Script(url, std::move(answer));
}

void FakeHttp::Fail(const std::string& url, platform::HttpError error, std::string text,
                    std::uint32_t delay_ms) {
  ScriptedHttp answer;
  answer.response.error = error;
  answer.response.error_text = text.empty() ? Outcome(answer.response) : std::move(text);
  answer.delay_ms = delay_ms;
  Script(url, std::move(answer));
}

void FakeHttp::Script(const std::string& url, ScriptedHttp answer) {
  const std::lock_guard lock(mutex_);
  scripts_[url].push_back(std::move(answer));
}

void FakeHttp::Forget(const std::string& url) {
  const std::lock_guard lock(mutex_);
  scripts_.erase(url);
}

std::vector<platform::HttpRequest> FakeHttp::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeHttp::RequestedUrls() const {
  const std::lock_guard lock(mutex_);
  return urls_;
}

std::vector<DownloadRecord> FakeHttp::Downloads() const {
  const std::lock_guard lock(mutex_);
  return downloads_;
}

int FakeHttp::ClearUrlCacheCount() const {
  const std::lock_guard lock(mutex_);
  return cache_clears_;
}

}  // namespace nimbo::fake
