// A small HTTP/1.1 server for the reference service: GET and HEAD, one
// thread per connection (bounded), "Connection: close" after every answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbo::service {

struct Request {
  std::string method;
  std::string path;                          // decoded, without the query
  std::string query;                         // raw text after '?'
  std::map<std::string, std::string> params;  // decoded query parameters
  std::map<std::string, std::string> headers;  // lower-case names
  std::string peer_address;                  // numeric address of the client
};

struct Response {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::map<std::string, std::string> headers;
};

using Handler = std::function<Response(const Request&)>;

class HttpServer {
 public:
  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (port 0 picks a free one) and starts accepting.
  bool Start(const std::string& host, std::uint16_t port, std::string& error);
  std::uint16_t Port() const { return port_; }
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd, std::string peer);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  std::thread acceptor_;
};

// Percent-decoding of a URL component ('+' as blank when form is true).
std::string UrlDecode(const std::string& text, bool form);
std::map<std::string, std::string> ParseQuery(const std::string& query);

}  // namespace nimbo::service
