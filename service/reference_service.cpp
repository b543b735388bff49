/*
 * Routes each request. One fixed path returns the configuration JSON built from ServiceOptions,
 * /json returns an address record, and the root redirects to the portal page. Every other path is
 * served as a file from the pages folder. JsonString is the only escaping applied to the values
 * placed in this hand-built JSON. ServeFile keeps reads inside the pages folder in two steps: it
 * rejects dot segments, then compares canonical paths.
 */
#include "reference_service.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

namespace nimbo::service {

namespace {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

// Chosen by extension alone, compared case-sensitively; an unlisted one such as ".txt" is sent as
// application/octet-stream.
std::string ContentType(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  return "application/octet-stream";
}

Response NotFound() { return {404, "text/plain; charset=utf-8", "not found\n", {}}; }

// Serves a file below the pages folder; a path that would leave the folder
// (.., absolute parts, links pointing out) is refused.
Response ServeFile(const std::filesystem::path& root, const std::string& path) {
  // relative_path drops the root, so "/a/b" becomes "a/b" and joining it to root cannot jump to an
  // absolute path.
  std::filesystem::path relative = std::filesystem::path(path).relative_path();
  for (const auto& part : relative) {
    if (part == ".." || part == ".") return {403, "text/plain; charset=utf-8", "forbidden\n", {}};
  }
  std::error_code ec;
  std::filesystem::path file = root / relative;
  // A folder request serves its index.html: "/game/news/" reads game/news/index.html below the
  // root.
  if (std::filesystem::is_directory(file, ec)) file /= "index.html";
  const std::filesystem::path canonical_root = std::filesystem::weakly_canonical(root, ec);
  const std::filesystem::path canonical_file = std::filesystem::weakly_canonical(file, ec);
  if (ec) return NotFound();
  // Walks the root's components alongside the file's. If the root is not a full prefix, the
  // resolved file lies outside, for example through a link, and is refused with 403.
  const auto [root_end, unused] =
      std::mismatch(canonical_root.begin(), canonical_root.end(), canonical_file.begin(),
                    canonical_file.end());
  if (root_end != canonical_root.end()) return {403, "text/plain; charset=utf-8", "forbidden\n", {}};
  std::ifstream in(canonical_file, std::ios::binary);
  // Checked on the canonical path, so a folder without index.html, or any other non-regular entry,
  // answers 404.
  if (!in || !std::filesystem::is_regular_file(canonical_file, ec)) return NotFound();
  std::ostringstream body;
  body << in.rdbuf();
  return {200, ContentType(canonical_file), body.str(), {}};
}

struct Streaming {
  const char* key;
  const char* home;
};

// The streaming services the page offers; "home" is what the launcher opens
// in the external browser.
constexpr Streaming kStreaming[] = {
    {"netflix", "https://www.netflix.com/kr/"},
    {"tving", "https://www.tving.com/"},
    {"wavve", "https://www.wavve.com/"},
    {"watcha", "https://watcha.com/"},
    {"disneyplus", "https://www.disneyplus.com/ko-kr"},
    {"coupangplay", "https://www.coupangplay.com/"},
};

}  // namespace

std::string ConfigurationJson(const ServiceOptions& options) {
  const std::string& base = options.base_url;
  std::ostringstream json;
  json << "{\"result\":\"ok\",\"info\":{"
       << "\"ver\":" << JsonString(options.version) << ","
       << "\"nimbo_url\":" << JsonString(base + "/portal/index.html") << ","
       << "\"nimbo_url_test\":" << JsonString(base + "/portal/index.html") << ","
       << "\"top_height\":" << options.top_height << ","
       << "\"scale\":" << options.scale << ","
       << "\"nimbo_width\":" << options.width << ","
       << "\"nimbo_height\":" << options.height << ","
       << "\"section_url\":" << JsonString(base + "/section/index.html") << ","
       << "\"section_url_test\":" << JsonString(base + "/section/index.html") << ","
       << "\"soundboost_url\":" << JsonString(base + "/sound_booster/index.html") << ","
       << "\"soundboost_url_test\":" << JsonString(base + "/sound_booster/index.html") << ","
       << "\"ott_url\":" << JsonString(base + "/ott/index.html") << ","
       << "\"ott_url_test\":" << JsonString(base + "/ott/index.html");
  for (const Streaming& s : kStreaming) {
    json << "," << JsonString(s.key) << ":{\"home\":" << JsonString(s.home) << "}";
  }
  json << "}}";
  return json.str();
}

// Exact path matches come first, and the query takes no part in them, so "/json?x=1" still reaches
// the /json route.
Response HandleRequest(const ServiceOptions& options, const Request& request) {
  if (request.path == "/inst/mivex_ott.html") {
    return {200, "application/json; charset=utf-8", ConfigurationJson(options), {}};
  }
  if (request.path == "/json") {
    const std::string& ip = options.public_ip.empty() ? request.peer_address : options.public_ip;
    return {200, "application/json; charset=utf-8",
            "{\"ip\":" + JsonString(ip) + ",\"country\":\"KR\"}", {}};
  }
  if (request.path == "/" ) {
    return {302, "text/plain; charset=utf-8", "", {{"Location", "/portal/index.html"}}};
  }
  return ServeFile(options.pages, request.path);
}

}  // namespace nimbo::service
