// The process-wide values the program entry and the main window fill during
// start-up and the other subsystems read. Written and read on the main thread.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace nimbo::common {

struct SharedState {
  std::string AppDir;                // folder of the running executable, with its trailing separator
  std::string AppType = "nimbo";     // product key sent to the server and used by the views
  std::string AppVersion;            // file version of the executable
  std::string MacAddress;            // hardware address sent to the server
  std::string PublicIP;              // the machine's public address
  bool TestMode = false;             // PublicIP is the operator's test-network address
  std::string BrowserKind = "edge";  // browser kind sent to the server
  std::string EdgePath;              // newest Edge build found
  std::string EdgeVersion = "0";
  std::string WebViewPath;           // newest WebView2 runtime build found
  std::string WebViewVersion = "0";
  std::string NimboUrl;              // the portal view's current address
  std::optional<json::Value> ServerConfig;  // the configuration server's answer

  // Back to the values of a fresh process (tests start from here).
  void Reset() { *this = SharedState{}; }
};

// The one instance of the process.
SharedState& State();

}  // namespace nimbo::common
