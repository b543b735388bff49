#include "platform/fake/fake_platform.h"

#include "platform/command_line.h"
#include "platform/path_utf8.h"
#include "platform/registry/reg_file.h"
#include "platform/text.h"

namespace nimbo::fake {

FakePlatform::FakePlatform()
    : loop(log),
      files(log),
      shell(log, files),
      http(log, files, loop),
      payloads(log),
      zip(log),
      debug(log),
      libraries(log, files),
      ui(log, loop),
      webviews(log, loop),
      services(log, loop),
      audio(log),
      instance(log, loop),
      user_rights(log) {
  // The default layout exists, as on a fresh machine.
  files.AddFile(fake_paths::kExecutable);
  files.SetFileVersion(fake_paths::kExecutable, {1, 0, 0, 0});
  files.AddDirectory(fake_paths::kAppData);
  files.AddDirectory(fake_paths::kLocalAppData);
  files.AddDirectory(fake_paths::kDesktop);
  files.AddDirectory(fake_paths::kTemp);
  files.AddDirectory(fake_paths::kProgramFilesX86);
  // Any user may add folders to these two; nothing a user made is trusted.
  files.SetUserWritable("/Users", true);
  files.SetUserWritable(fake_paths::kProgramData, true);
  environment.SetCommandLine({fake_paths::kExecutable});
  FakeServiceSpec audiosrv;
  audiosrv.name = "Audiosrv";
  services.Add(audiosrv);
  services.AttachShell(&shell);

  platform_.files = &files;
  platform_.shell = &shell;
  platform_.http = &http;
  platform_.payloads = &payloads;
  platform_.zip = &zip;
  platform_.system = &system;
  platform_.debug = &debug;
  platform_.libraries = &libraries;
  platform_.loop = &loop;
  platform_.ui = &ui;
  platform_.webviews = &webviews;
  platform_.environment = &environment;
  platform_.services = &services;
  platform_.audio = &audio;
  platform_.instance = &instance;
  platform_.registry = &registry;
  platform_.user_rights = &user_rights;
  // Registry writes go into the central log too, so order checks can span it.
  registry.AttachOperationLog(&log);
  platform::Install(&platform_);
}

FakePlatform::~FakePlatform() {
  platform::Install(nullptr);
  registry.AttachOperationLog(nullptr);
}

void FakePlatform::EmulateRegistryEditor() {
  shell.OnProgram("regedit.exe", [this](const ShellExecuteCall& call) {
    const auto args = platform::ParseWindowsArguments(call.parameters);
    auto is = [](const std::string& arg, std::string_view flag) {
      return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') &&
             platform::EqualsIgnoreAsciiCase(arg.substr(1), flag);
    };
    if (args.size() >= 2 && is(args[0], "s")) {
      const auto bytes = files.Read(args[1]);
      if (!bytes) return ProgramOutcome{true, 1};
      const auto text = registry::DecodeRegFile(platform::Bytes(bytes->begin(), bytes->end()));
      if (!text) return ProgramOutcome{true, 1};
      const auto result = registry.ImportText(*text);
      return ProgramOutcome{true, result.header_ok ? 0u : 1u};
    }
    if (args.size() >= 3 && is(args[0], "e")) {
      const auto key = registry::ParseKeyName(args[2]);
      if (!key) return ProgramOutcome{true, 1};
      const auto text = registry.ExportText(key->root, key->path);
      if (!text) return ProgramOutcome{true, 1};
      const platform::Bytes bytes = registry::EncodeRegFile(*text);
      const bool ok = files.WriteFile(platform::PathFromUtf8(args[1]), std::string(bytes.begin(), bytes.end()));
      return ProgramOutcome{true, ok ? 0u : 1u};
    }
    return ProgramOutcome{true, 1};
  });
}

void FakePlatform::EmulateServiceCommands() {
  auto net = [this](const std::vector<std::string>& args) -> std::uint32_t {
    if (args.size() < 2) return 1;
    const std::string verb = platform::AsciiLower(args[0]);
    platform::Error error = platform::Error::kOk;
    auto manager = services.Connect("", platform::service_access::kManagerConnect, error);
    if (!manager) return 2;
    const std::uint32_t access = verb == "stop" ? platform::service_access::kStop
                                                : platform::service_access::kStart;
    auto service = manager->Open(args[1], access | platform::service_access::kQueryStatus, error);
    if (!service) return 2;
    if (verb == "stop") {
      platform::ServiceStatus status;
      return service->Stop(status) == platform::Error::kOk ? 0 : 2;
    }
    if (verb == "start") return service->Start() == platform::Error::kOk ? 0 : 2;
    return 1;
  };
  shell.OnProgram("net.exe", [net](const ShellExecuteCall& call) {
    return ProgramOutcome{true, net(platform::ParseWindowsArguments(call.parameters))};
  });
  shell.OnProgram("cmd.exe", [this, net](const ShellExecuteCall& call) {
    auto args = platform::ParseWindowsArguments(call.parameters);
    // Switches before /C: /D leaves out the user's AutoRun command, /S only
    // changes how quotes are read.
    bool autorun = true;
    std::size_t first = 0;
    while (first < args.size() && !platform::EqualsIgnoreAsciiCase(args[first], "/C")) {
      if (platform::EqualsIgnoreAsciiCase(args[first], "/D")) {
        autorun = false;
      } else if (!platform::EqualsIgnoreAsciiCase(args[first], "/S")) {
        return ProgramOutcome{true, 1};
      }
      ++first;
    }
    if (first == args.size()) return ProgramOutcome{true, 1};
    args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(first));
    if (autorun) {
      // What a real cmd.exe would run first, with this caller's rights.
      if (const auto command = registry.GetString(platform::RegRoot::CurrentUser,
                                                  "Software\\Microsoft\\Command Processor", "AutoRun")) {
        log.Add("cmd.exe AutoRun " + *command);
      }
    }
    std::uint32_t code = 0;
    std::vector<std::string> command;
    auto run = [&] {
      if (command.empty()) return;
      code = platform::EqualsIgnoreAsciiCase(command[0], "net.exe") ||
                     platform::EqualsIgnoreAsciiCase(command[0], "net")
                 ? net(std::vector<std::string>(command.begin() + 1, command.end()))
                 : 1;
      command.clear();
    };
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "&&") {
        run();
        if (code != 0) return ProgramOutcome{true, code};
      } else {
        command.push_back(args[i]);
      }
    }
    run();
    return ProgramOutcome{true, code};
  });
}

}  // namespace nimbo::fake
