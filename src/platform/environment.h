// Process environment: settings (environment variables) and the command line
// (GetEnvironmentVariableW, ParamStr / CommandLineToArgvW).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nimbo::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // An unset variable gives nothing; a set but empty one gives "".
  virtual std::optional<std::string> GetVariable(const std::string& name) = 0;
  // ParamStr(0..): the executable as given, then the arguments.
  virtual std::vector<std::string> CommandLine() = 0;
};

}  // namespace nimbo::platform
