// Embedded payloads and ZIP archives on Linux.
//
// Payloads are compiled into the program by the CMake function
// nimbo_embed_payloads (cmake/NimboPayloads.cmake); the generated source holds
// one PayloadRegistration per blob, which registers it at start-up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/payloads.h"

namespace nimbo::posix {

// Registers the bytes [begin, end) under `name` for the life of the process.
// Only the generated payload sources create these.
struct PayloadRegistration {
  PayloadRegistration(const char* name, const char* begin, const char* end);
};

class PosixPayloads final : public platform::Payloads {
 public:
  // Looks the name up among the registered payloads without regard to ASCII case.
  std::optional<std::string> Find(std::string_view name) override;
};

// ZIP archives read from memory by our own reader (platform/zip).
class PosixZipArchives final : public platform::ZipArchives {
 public:
  std::unique_ptr<platform::ZipReader> Open(std::string bytes, std::string& error) override;
};

}  // namespace nimbo::posix
