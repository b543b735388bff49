// CompareVer must be antisymmetric, call equal texts equal, and fail only with
// the documented conversion error (std::out_of_range for a field above
// 2147483647), the same way whichever side the field is on.
// Input: first byte picks the delimiter, the rest is A and B split at the
// first newline.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/compare_ver.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::optional<int> Compare(std::string_view a, std::string_view b, char delimiter) {
  try {
    return nimbo::common::CompareVer(a, b, delimiter);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char delimiter = (data[0] & 0x80) != 0 ? static_cast<char>(data[0] & 0x7F) : '.';
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto newline = rest.find('\n');
  const std::string_view a = rest.substr(0, newline);
  const std::string_view b = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

  const auto ab = Compare(a, b, delimiter);
  const auto ba = Compare(b, a, delimiter);
  Check(ab.has_value() == ba.has_value());
  if (ab) {
    Check(*ab >= -1 && *ab <= 1);
    Check(*ab == -*ba);
  }
  if (const auto aa = Compare(a, a, delimiter)) Check(*aa == 0);

  const std::string major = nimbo::common::MajorVersion(a);
  const auto fields = nimbo::common::SplitVersionFields(a, '.');
  Check(fields.empty() ? major == "0" : major == fields.front());
  return 0;
}
