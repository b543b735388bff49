// Windows command-line text split into arguments: the parameter texts the
// program logic hands to the shell are written for Windows programs, and the
// stand-ins that run them here must see the same arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbo::platform {

// CommandLineToArgvW's rules for a parameters string: blanks and tabs part the
// arguments outside double quotes; 2n backslashes before a quote give n
// backslashes and the quote toggles quoting; 2n+1 give n backslashes and a
// literal quote; "" inside quotes is a literal quote; other backslashes stay.
std::vector<std::string> ParseWindowsArguments(std::string_view parameters);

}  // namespace nimbo::platform
