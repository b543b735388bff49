// Opening an address in the external browser ("Chrome.exe").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbo::browser {

// The parameter text for the external browser: the address as one argument.
// Only http and https addresses with a host qualify; every character that
// could split the text into more arguments or end the address (quotes,
// blanks, backslashes, control characters, non-ASCII bytes and the like) is
// percent-encoded, so the text is one argument under any command-line rules
// and, starting with the scheme, never a switch.
std::optional<std::string> ExternalBrowserArgument(std::string_view url);

// Shell::OpenExternalBrowser(argument) (on Windows ShellExecuteW(no owner,
// "open", "Chrome.exe", argument, no directory, SW_SHOW)); the result is
// ignored. Addresses that do not qualify are dropped
// with a debug line. True when the start was asked for.
bool OpenInExternalBrowser(std::string_view url);

}  // namespace nimbo::browser
