/*
 * Whole-file text reads and writes in binary mode, and a polling wait that checks a condition
 * until it holds or a time limit passes.
 */
#include "support/real_system.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace nimbo::testing {

std::string ReadText(const std::filesystem::path& path) {
  // Binary mode keeps "\r\n" line ends byte for byte on Windows, with no newline translation.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // A condition that already holds returns true at once, without sleeping.
  while (!condition()) {
    // Reaching the deadline returns false without checking the condition again.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace nimbo::testing
