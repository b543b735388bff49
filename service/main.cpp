// nimbo-reference-service --port N [--host A] [--pages DIR] [--version V]
//                         [--public-ip A] [--scale P] [--base-url URL]
// Serves the configuration answer, the address lookup and the service's pages.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <unistd.h>

#include "http_server.h"
#include "reference_service.h"

namespace {

// Written only by OnSignal; the loop at the end checks it each time pause returns.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage() {
  std::cerr << "usage: nimbo-reference-service --port N [--host 127.0.0.1] [--pages DIR]\n"
               "       [--version V] [--public-ip A] [--scale P] [--base-url URL]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  nimbo::service::ServiceOptions options;
  options.pages = NIMBO_SERVICE_PAGES;
  options.version = NIMBO_SERVICE_VERSION;
  std::string host = "127.0.0.1";
  long port = 18080;
  // Every option takes a value, so a flag in last position or any unknown flag prints the usage
  // and exits with status 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      port = std::strtol(value.c_str(), &end, 10);
      // Trailing characters and numbers outside 0 to 65535 are refused: "80x" stops at 'x', and
      // "70000" is too large. An empty value parses as port 0.
      if (*end != '\0' || port < 0 || port > 65535) return Usage();
    } else if (arg == "--host") {
      host = value;
    } else if (arg == "--pages") {
      options.pages = value;
    } else if (arg == "--version") {
      options.version = value;
    } else if (arg == "--public-ip") {
      options.public_ip = value;
    } else if (arg == "--scale") {
      options.scale = std::atoi(value.c_str());
    } else if (arg == "--base-url") {
      options.base_url = value;
    } else {
      return Usage();
    }
  }

  // With a fixed port the base URL is known now; with port 0 it has to wait until the bound port
  // is known.
  if (options.base_url.empty() && port != 0) {
    options.base_url = "http://" + host + ":" + std::to_string(port);
  }
  nimbo::service::HttpServer server(
      [&options](const nimbo::service::Request& request) {
        return nimbo::service::HandleRequest(options, request);
      });
  std::string error;
  if (!server.Start(host, static_cast<std::uint16_t>(port), error)) {
    std::cerr << "nimbo-reference-service: cannot listen on " << host << ":" << port << ": "
              << error << "\n";
    return 1;
  }
  // The handler holds options by reference, so requests from here on see this address.
  if (options.base_url.empty()) {
    options.base_url = "http://" + host + ":" + std::to_string(server.Port());
  }
  std::cout << "nimbo-reference-service listening on " << options.base_url << std::endl;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (g_stop == 0) pause();
  server.Stop();
  return 0;
}
