// The reference service's HTTP server: cpp-httplib behind the small request
// and answer types the routes use. GET and HEAD (HEAD answers the GET's head
// without its body); other methods get 405. A route that throws answers 500
// and the server goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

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

  // Binds host:port (port 0 picks a free one) and starts serving.
  bool Start(const std::string& host, std::uint16_t port, std::string& error);
  std::uint16_t Port() const { return port_; }
  // Stops accepting, ends the open connections and waits for the server thread.
  void Stop();

 private:
  Handler handler_;
  std::unique_ptr<httplib::Server> server_;
  std::uint16_t port_ = 0;
  std::thread listener_;
};

}  // namespace nimbo::service
