// UTF-8 <-> UTF-16LE conversion. Program text is UTF-8 everywhere; the
// registry, the hand-off record and the registry editor's files carry UTF-16LE.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace nimbo::platform {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// Little-endian byte form, without any terminator.
Bytes Utf16ToBytes(std::u16string_view utf16);
// Reads little-endian UTF-16 code units; an odd trailing byte is dropped.
std::u16string BytesToUtf16(const Bytes& bytes);

// The data of a REG_SZ (or REG_EXPAND_SZ) value as Windows stores it: the
// text as UTF-16LE plus one NUL character. Every writer of a string value
// goes through this one rule.
Bytes RegSzBytes(std::string_view utf8);
// The text of a REG_SZ (or REG_EXPAND_SZ) value's data, the one reading rule
// for every reader: UTF-16LE up to the first NUL character. Data written
// without its terminator is taken whole; an odd trailing byte is dropped.
std::string RegSzText(const Bytes& data);

// ASCII-only lower case (registry names compare this way for our purposes,
// plus the simple Latin-1/Hangul-free rule that Windows applies to ASCII).
std::string AsciiLower(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace nimbo::platform
