// Paths and UTF-8 text. Program text is UTF-8 everywhere; a path is made from
// it and read back into it only through these two, so a Korean user or
// program folder survives on Windows (where std::filesystem::path holds
// UTF-16 and path(std::string) / path.string() would go through the ANSI code
// page). On Linux both are byte-for-byte copies.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbo::platform {

// The path a UTF-8 text names. Invalid UTF-8 becomes U+FFFD on Windows.
std::filesystem::path PathFromUtf8(std::string_view utf8);
// The path as UTF-8 text (for logs, settings, the registry, command lines).
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace nimbo::platform
