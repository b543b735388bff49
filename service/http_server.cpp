/*
 * Adapts cpp-httplib to the service's own request and answer types. One catch-all GET route
 * converts each library request with FromLibrary, calls the stored handler and copies its answer
 * back with Answer. The other registered methods get a fixed 405, and an exception from any route
 * is logged and answered with 500. Start binds before it launches the listener thread, so a bind
 * failure is reported at once and Port is valid as soon as Start returns.
 */
#include "http_server.h"

#include <httplib.h>

#include <exception>
#include <iostream>

namespace nimbo::service {

namespace {

// ASCII-only lowering; bytes outside A to Z pass through unchanged.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void Answer(const Response& from, httplib::Response& to) {
  to.status = from.status;
  for (const auto& [name, value] : from.headers) to.set_header(name, value);
  // Every answer carries no-store, including the fixed 405 and 500 ones.
  to.set_header("Cache-Control", "no-store");
  to.set_content(from.body, from.content_type);
}

Request FromLibrary(const httplib::Request& from) {
  Request request;
  request.method = from.method;
  request.path = from.path;
  const auto q = from.target.find('?');
  if (q != std::string::npos) request.query = from.target.substr(q + 1);
  for (const auto& [name, value] : from.params) request.params.emplace(name, value);
  // Once names are lowered, a header name that repeats keeps only the last value seen.
  for (const auto& [name, value] : from.headers) request.headers[Lower(name)] = value;
  request.peer_address = from.remote_addr;
  return request;
}

}  // namespace

HttpServer::HttpServer(Handler handler)
    : handler_(std::move(handler)), server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Answer(handler_(FromLibrary(req)), res);
  });
  const auto refuse = [](const httplib::Request&, httplib::Response& res) {
    Answer({405, "text/plain; charset=utf-8", "only GET and HEAD\n", {}}, res);
  };
  server_->Post(".*", refuse);
  server_->Put(".*", refuse);
  server_->Patch(".*", refuse);
  server_->Delete(".*", refuse);
  server_->Options(".*", refuse);
  server_->set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << "nimbo-reference-service: " << req.method << " " << req.path << ": " << what << "\n";
    Answer({500, "text/plain; charset=utf-8", "internal error\n", {}}, res);
  });
  server_->set_read_timeout(5, 0);
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(const std::string& host, std::uint16_t port, std::string& error) {
  // bound holds the chosen port, the requested port or -1, so one check covers both ways of
  // binding.
  const int bound = port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    error = "cannot bind " + host + ":" + std::to_string(port);
    return false;
  }
  port_ = static_cast<std::uint16_t>(bound);
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void HttpServer::Stop() {
  // Nothing to join when Start never succeeded or Stop has already run, so a second Stop, or the
  // destructor after Stop, returns at once.
  if (!listener_.joinable()) return;
  server_->stop();
  listener_.join();
}

}  // namespace nimbo::service
