// Whole-file reads and writes for tests that check what a program wrote or
// give it a file to read. Header only, so any test binary can use it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace nimbo::testing {

// The file's bytes; empty when it cannot be read.
inline std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file) {
  const std::string text = ReadWholeFile(file);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Writes the file, making its folders first.
inline void WriteWholeFile(const std::filesystem::path& file, const std::string& contents) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << contents;
}

inline void WriteFileBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  WriteWholeFile(file, std::string(bytes.begin(), bytes.end()));
}

}  // namespace nimbo::testing
