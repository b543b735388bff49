/*
 * Converts between UTF-8 and UTF-16 by hand, decoding each sequence to a code point and encoding
 * it again. The registry string rules build on this: writing appends one NUL unit and emits
 * little-endian bytes, and reading turns the bytes back into units and cuts at the first NUL. Bad
 * input never raises an error; it turns into U+FFFD.
 */
#include "platform/text.h"

#include <cstdint>

namespace nimbo::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
  // A code point above the basic plane becomes a surrogate pair. For U+1F600, subtracting 0x10000
  // gives 0xF600, so the high unit is 0xD800+0x3D = 0xD83D and the low unit is 0xDC00+0x200 =
  // 0xDE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

// The byte count follows the code point's range. The lead byte carries the length marker and the
// top bits, and each continuation byte carries six bits.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Each input byte yields at most one unit, and a 4-byte sequence yields two, so this reserve is
  // an upper bound.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<std::uint8_t>(utf8[i]);
    int len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07;
    } else {
      // A stray continuation byte, or a lead byte from 0xF8 to 0xFF, gives one U+FFFD and consumes
      // one byte.
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    // A sequence cut short by the end of the input gives a single U+FFFD for the whole remainder.
    if (i + static_cast<std::size_t>(len) > utf8.size()) {
      out.push_back(static_cast<char16_t>(kReplacement));
      break;
    }
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const auto b = static_cast<std::uint8_t>(utf8[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms are refused. C0 80 decodes to 0 at length 2, which is below 0x80, so it
    // becomes U+FFFD rather than a NUL.
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
                          (len == 4 && cp < 0x10000);
    // On failure only the lead byte is consumed, so the bytes after it are read again as new
    // sequences. E2 41 42 gives U+FFFD, 'A', 'B'.
    if (!ok || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    // D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = U+1F600, and the extra ++i skips the low
    // unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (static_cast<char32_t>(utf16[i + 1]) - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

Bytes Utf16ToBytes(std::u16string_view utf16) {
  Bytes out;
  out.reserve(utf16.size() * 2);
  for (const char16_t u : utf16) {
    // Low byte first, so 'A' (0x0041) gives 41 00.
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::u16string BytesToUtf16(const Bytes& bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // The i+1 bound stops before a lone final byte, so three bytes give one unit.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return out;
}

std::string RegSzText(const Bytes& data) {
  std::u16string text = BytesToUtf16(data);
  if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  return Utf16ToUtf8(text);
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A–Z change. Bytes of multi-byte UTF-8 sequences lie outside that range and pass through
    // untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  // Folding never changes the length, so strings of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Bytes RegSzBytes(std::string_view utf8) {
  std::u16string utf16 = Utf8ToUtf16(utf8);
  // The terminator is added before the byte conversion, so "ab" gives 61 00 62 00 00 00.
  utf16.push_back(u'\0');
  return Utf16ToBytes(utf16);
}

}  // namespace nimbo::platform
