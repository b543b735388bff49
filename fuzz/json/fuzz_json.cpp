// Feeds arbitrary text to the lenient and strict readers and checks that what
// they read survives the writers: the compact text is standard JSON that reads
// back as the same value and writes the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Touch(const nimbo::json::Value& value) {
  // The coercing reads must accept any value.
  (void)value.AsString();
  (void)value.AsInteger();
  (void)value.AsDouble();
  (void)value.AsBoolean();
  for (const auto& [key, member] : value.Members()) {
    (void)value.GetString(key);
    (void)value.GetInteger(key);
    Check(value.Find(key) != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nimbo::json::ParseLenient;
  const auto ParseStrict = [](std::string_view json) { return nimbo::json::Parse(json, nimbo::json::Syntax::Strict); };
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto lenient = ParseLenient(text);
  const auto strict = ParseStrict(text);
  // Standard JSON is also read by the lenient reader, as the same value.
  if (strict) {
    Check(lenient.has_value());
    Check(*strict == *lenient);
  }
  if (!lenient) return 0;
  Touch(*lenient);

  const std::string compact = lenient->Compact();
  const auto again = ParseStrict(compact);
  Check(again.has_value());
  Check(*again == *lenient);
  Check(again->Compact() == compact);

  const auto indented = ParseStrict(lenient->Indented());
  Check(indented.has_value());
  Check(*indented == *lenient);
  return 0;
}
