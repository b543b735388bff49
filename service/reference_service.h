// The reference service's routes: the configuration answer, the address
// lookup and the pages, served from a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "http_server.h"

namespace nimbo::service {

struct ServiceOptions {
  std::filesystem::path pages;   // folder of the pages
  std::string base_url;          // "http://127.0.0.1:18080": what page addresses start with
  std::string version;           // the program version the configuration names
  std::string public_ip;         // answer of /json; empty: the client's own address
  int scale = 0;                 // "scale" of the configuration
  int width = 1100;              // "nimbo_width"
  int height = 720;              // "nimbo_height"
  int top_height = 47;           // "top_height"
};

// The JSON text of the configuration answer.
std::string ConfigurationJson(const ServiceOptions& options);

// Routes one request.
Response HandleRequest(const ServiceOptions& options, const Request& request);

}  // namespace nimbo::service
