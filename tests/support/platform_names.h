// What differs between the two systems in the text the program writes: the
// separator it joins path names with (path::operator/), and the suffixes of
// programs and libraries. Tests build expected text from these, so one
// expectation holds on Linux and on Windows without being loosened.
#pragma once

#include <filesystem>

namespace nimbo::testing {

inline constexpr char kPathSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

#ifdef _WIN32
inline constexpr const char* kProgramSuffix = ".exe";
inline constexpr const char* kLibrarySuffix = ".dll";
#else
inline constexpr const char* kProgramSuffix = "";
inline constexpr const char* kLibrarySuffix = ".so";
#endif

}  // namespace nimbo::testing
