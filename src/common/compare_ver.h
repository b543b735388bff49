// Version texts ("120.0.2210.91") compared field by field as numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::common {

// Splits a version text into fields: blanks and control characters split as
// the delimiter does, a field in double quotes loses its quotes (a doubled
// quote inside stands for one), two delimiters in a row give an empty field
// and a delimiter at the very end adds an empty last field. The text ends at
// its first NUL.
std::vector<std::string> SplitVersionFields(std::string_view text, char delimiter);

// -1 when A is lower, 1 when higher, 0 when equal or when the texts cannot be
// compared field for field (empty text, NUL delimiter, different field counts,
// an empty or non-digit field). The first differing field decides.
// Throws std::out_of_range when a digit field it compares is above 2147483647;
// callers catch it.
std::int8_t CompareVer(std::string_view A, std::string_view B, char delimiter);

// The first "."-separated field ("120.0.2210.91" -> "120"), "0" when the text
// holds no field at all.
std::string MajorVersion(std::string_view version_text);

// Every character is an ASCII digit; true for an empty text.
bool IsAllDigits(std::string_view S);

}  // namespace nimbo::common
