// Real servers for the tests that run against the posix backend: a tiny HTTP
// server on 127.0.0.1 with one scripted answer per connection, and the FTP
// server of python3-pyftpdlib in a child process.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbo::server::testing {

// A free TCP port on 127.0.0.1 (bound and released at once).
inline int FreePort() {
  // Binding to port 0 lets the kernel choose a free port; getsockname reads it back in network
  // order and ntohs converts it. The socket is then closed so the caller can bind that port
  // itself.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Answers every connection with the same raw response text after reading the
// request head; with stall_ms it waits that long before answering (or closing).
class LocalHttpServer {
 public:
  // The socket is bound, listening and its port read back before the thread starts, so Serve never
  // sees fd_ or port_ unset.
  LocalHttpServer(std::string raw_response, int stall_ms = 0)
      : response_(std::move(raw_response)), stall_ms_(stall_ms) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Between connections Serve checks stop_ at least every 50 ms, so the join ends soon after stop_
  // is set. fd_ is closed only after the thread has ended, so Serve never polls a closed socket.
  ~LocalHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy under the lock, as Serve appends from its own thread.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Connections are handled one at a time on this thread, and each one gets the same response.
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      // Reads only the request head, up to the blank line, and never the body. Each wait is capped
      // at 2 s, and a silent or closed client ends the loop, so a partial head is still recorded.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      // Sleeps in 50 ms steps while checking stop_, so a stall_ms of 1000 takes 20 steps and the
      // destructor can cut a stall short. MSG_NOSIGNAL on the send that follows keeps a client
      // that already hung up from raising SIGPIPE.
      for (int waited = 0; waited < stall_ms_ && !stop_; waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string response_;
  int stall_ms_;
  int fd_ = -1;
  int port_ = 0;
  // Set by the destructor's thread and read by Serve, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // mutable so that the const Requests can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Content-Length is the body's byte count. Each line in extra_headers must end with \r\n, for
// example "Location: /x\r\n", because the text is pasted just before Connection: close.
inline std::string HttpResponse(int status, const std::string& reason, const std::string& body,
                                const std::string& extra_headers = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra_headers + "Connection: close\r\n\r\n" + body;
}

// /usr/bin/python3 -m pyftpdlib on 127.0.0.1 serving `root` (writable) to one account.
class LocalFtpServer {
 public:
  // The port is chosen first so that the command line and the readiness check name the same one;
  // stdout and stderr of the child go to /dev/null.
  LocalFtpServer(const std::filesystem::path& root, const std::string& user, const std::string& password)
      : port_(FreePort()) {
    const std::string port = std::to_string(port_);
    const std::string dir = root.string();
    // The system interpreter, which the Debian package python3-pyftpdlib serves.
    const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> args{python, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", port,
                                  "-u",      user, "-P", password, "-d", dir, "-w"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp looks up a bare python3 on PATH. If spawning fails, pid_ becomes -1: the
    // readiness loop is skipped, ready() stays false and the destructor sends no signal.
    if (posix_spawnp(&pid_, python, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once the port accepts connections (at most about 10 s).
    for (int i = 0; i < 200 && pid_ > 0 && !ready_; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(port_));
      ready_ = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // SIGTERM asks the child to stop, and waitpid reaps it so no zombie remains.
  ~LocalFtpServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  LocalFtpServer(const LocalFtpServer&) = delete;
  LocalFtpServer& operator=(const LocalFtpServer&) = delete;

  bool ready() const { return ready_; }
  std::string BaseUrl() const { return "ftp://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("nimbo-" + tag + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in pattern with unique characters and creates the folder; path_
    // copies the result.
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    // The error_code overload keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace nimbo::server::testing
