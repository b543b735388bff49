#include "platform/path_utf8.h"

#include <type_traits>

#include "platform/text.h"

namespace nimbo::platform {

namespace {
// Windows' paths hold UTF-16 code units; Linux's hold bytes.
constexpr bool kWidePaths = std::is_same_v<std::filesystem::path::value_type, wchar_t>;
}  // namespace

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  if constexpr (kWidePaths) {
    const std::u16string wide = Utf8ToUtf16(utf8);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
  } else {
    return std::filesystem::path(std::string(utf8));
  }
}

std::string PathToUtf8(const std::filesystem::path& path) {
  if constexpr (kWidePaths) {
    const auto& native = path.native();
    return Utf16ToUtf8(std::u16string(native.begin(), native.end()));
  } else {
    return path.string();  // the bytes as they are
  }
}

}  // namespace nimbo::platform
