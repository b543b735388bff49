// The fake HTTP/FTP client: scripted answers per address and a request log.
//
// An address gets a queue of scripted answers: each request takes the next
// one, and the last one stays for every later request (so Respond once means
// "always"). An address without a script answers by the fallback handler if
// one is set, else fails with ConnectFailed ("connection refused").
// A scripted answer may take virtual time (delay_ms, spent with the event
// loop's Sleep on the calling thread).
//
// DownloadToFile takes the same answers: a 2xx answer writes its body into
// the fake file system (false when that write fails); anything else writes
// nothing and returns false.
//
// Operation log lines: "HttpGet <url> -> <status|error>",
// "DownloadToFile <url> -> <file> <ok|FAILED>" (a password in the address is
// shown as "***"), "ClearUrlCache". Thread-safe.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/fake/fake_filesystem.h"
#include "platform/fake/operation_log.h"
#include "platform/http.h"

namespace nimbo::fake {

struct ScriptedHttp {
  platform::HttpResponse response;
  std::uint32_t delay_ms = 0;  // virtual time the transfer takes
};

struct DownloadRecord {
  std::string url;
  std::filesystem::path file;
  std::string user;
  std::string password;
  bool ok = false;
};

class FakeHttp : public platform::Http {
 public:
  FakeHttp(OperationLog& log, FakeFileSystem& files, platform::EventLoop& loop);

  // platform::Http
  platform::HttpResponse Get(const platform::HttpRequest& request) override;
  bool DownloadToFile(const std::string& url, const std::filesystem::path& file,
                      const std::string& user = {}, const std::string& password = {}) override;
  void ClearUrlCache() override;

  // --- test drivers ---------------------------------------------------------
  // Adds a 200-style answer (any status) to the address's queue.
  void Respond(const std::string& url, int status, std::string body,
               std::map<std::string, std::string> headers = {}, std::uint32_t delay_ms = 0);
  // Adds a transport failure (ConnectFailed, Timeout, Protocol) to the queue.
  void Fail(const std::string& url, platform::HttpError error, std::string text = {},
            std::uint32_t delay_ms = 0);
  void Script(const std::string& url, ScriptedHttp answer);
  // Forgets the address's queue.
  void Forget(const std::string& url);

  // --- inspection -----------------------------------------------------------
  std::vector<platform::HttpRequest> Requests() const;
  std::vector<std::string> RequestedUrls() const;  // Get and DownloadToFile, in order
  std::vector<DownloadRecord> Downloads() const;
  int ClearUrlCacheCount() const;

 private:
  platform::HttpResponse Answer(const platform::HttpRequest& request, std::uint32_t& delay);

  OperationLog& log_;
  FakeFileSystem& files_;
  platform::EventLoop& loop_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<ScriptedHttp>> scripts_;
  std::vector<platform::HttpRequest> requests_;
  std::vector<std::string> urls_;
  std::vector<DownloadRecord> downloads_;
  int cache_clears_ = 0;
};

}  // namespace nimbo::fake
