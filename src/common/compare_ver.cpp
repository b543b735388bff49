#include "common/compare_ver.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace nimbo::common {

namespace {

bool IsBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

std::int32_t ToInt32(const std::string& field) {
  std::int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec == std::errc::result_out_of_range) {
    throw std::out_of_range("CompareVer : '" + field + "' is not a valid integer value");
  }
  if (ec != std::errc() || ptr != field.data() + field.size()) {
    throw std::invalid_argument("CompareVer : '" + field + "' is not a valid integer value");
  }
  return value;
}

}  // namespace

std::vector<std::string> SplitVersionFields(std::string_view text, char delimiter) {
  // Text after a NUL is never seen: the fields are read as a C string.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);

  std::vector<std::string> fields;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n && IsBlank(text[pos])) ++pos;
  while (pos < n) {
    std::string field;
    if (text[pos] == '"') {
      ++pos;
      while (pos < n) {
        if (text[pos] == '"') {
          if (pos + 1 < n && text[pos + 1] == '"') {
            field.push_back('"');
            pos += 2;
            continue;
          }
          ++pos;  // closing quote
          break;
        }
        field.push_back(text[pos++]);
      }
    } else {
      while (pos < n && static_cast<unsigned char>(text[pos]) > 32 && text[pos] != delimiter) {
        field.push_back(text[pos++]);
      }
    }
    fields.push_back(std::move(field));
    while (pos < n && IsBlank(text[pos])) ++pos;
    if (pos < n && text[pos] == delimiter) {
      if (pos + 1 == n) fields.emplace_back();
      ++pos;
      while (pos < n && IsBlank(text[pos])) ++pos;
    }
  }
  return fields;
}

std::int8_t CompareVer(std::string_view A, std::string_view B, char delimiter) {
  if (A.empty() || B.empty() || delimiter == '\0') return 0;
  const std::vector<std::string> a = SplitVersionFields(A, delimiter);
  const std::vector<std::string> b = SplitVersionFields(B, delimiter);
  if (a.size() != b.size() || a.empty()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].empty() || b[i].empty() || !IsAllDigits(a[i]) || !IsAllDigits(b[i])) return 0;
    const std::int32_t va = ToInt32(a[i]);
    const std::int32_t vb = ToInt32(b[i]);
    if (va < vb) return -1;
    if (va > vb) return 1;
  }
  return 0;
}

std::string MajorVersion(std::string_view version_text) {
  const std::vector<std::string> fields = SplitVersionFields(version_text, '.');
  return fields.empty() ? std::string("0") : fields.front();
}

bool IsAllDigits(std::string_view S) {
  for (const char c : S) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace nimbo::common
