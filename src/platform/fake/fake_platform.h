// The whole fake platform: every fake service in one object, installed as
// the process-wide platform for its lifetime.
//
//   nimbo::fake::FakePlatform fake;          // installs itself
//   fake.loop.RunFor(2000);                  // virtual time
//   fake.files.AddFile("/x/y.txt", "...");   // seed
//   EXPECT_TRUE(fake.log.Before("Window Hide", "ShellExecuteAndWait"));
//
// Members are public so tests reach each fake's drivers directly. The thread
// that constructs it is the main thread of the fake loop. The default layout
// (executable, special folders, temp folder) exists in the fake file system;
// see fake_shell.h. The service manager knows "Audiosrv", running, stopping
// and starting at once (change it with services.Update). Destroying it
// uninstalls the platform.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/fake_audio.h"
#include "platform/fake/fake_event_loop.h"
#include "platform/fake/fake_filesystem.h"
#include "platform/fake/fake_http.h"
#include "platform/fake/fake_instance.h"
#include "platform/fake/fake_payloads.h"
#include "platform/fake/fake_registry.h"
#include "platform/fake/fake_services.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fake_system.h"
#include "platform/fake/fake_ui.h"
#include "platform/fake/fake_user_rights.h"
#include "platform/fake/fake_webview.h"
#include "platform/fake/operation_log.h"
#include "platform/platform.h"

namespace nimbo::fake {

class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // The filled interface table (also what is installed).
  platform::Platform& platform() { return platform_; }

  // Opt-in emulations of the system programs the launcher starts (each
  // installs a shell.OnProgram handler; a test may replace it afterwards):
  //
  // "regedit.exe" as the registry editor on the fake registry and files:
  //   /s FILE      silent import of FILE (UTF-16LE with BOM, or UTF-8);
  //                exit 0, or 1 when the file is missing or not a registry file
  //   /e FILE KEY  export of KEY with its subtree to FILE (UTF-16LE with BOM);
  //                exit 0, or 1 (no file written) when the key is missing
  void EmulateRegistryEditor();
  // "net.exe stop NAME [/y]" and "net.exe start NAME" through the fake
  // service manager (exit 0 when the control or start was accepted, else 2),
  // and "cmd.exe [/D] [/S] /C A && B" running A, then B when A exited 0 (only
  // net.exe commands inside; anything else exits 1). Without /D, cmd.exe first
  // runs HKEY_CURRENT_USER\Software\Microsoft\Command Processor "AutoRun":
  // logged as "cmd.exe AutoRun <command>" when the fake registry holds it.
  void EmulateServiceCommands();

  // Calls made from the wrong thread, collected from every fake.
  std::vector<std::string> Violations() const { return loop.Violations(); }

  OperationLog log;  // first: every other member writes to it
  FakeEventLoop loop;
  FakeFileSystem files;
  FakeShell shell;
  FakeHttp http;
  FakePayloads payloads;
  FakeZipArchives zip;
  FakeSystemInfo system;
  FakeDebugOutput debug;
  FakeLibraries libraries;
  FakeEnvironment environment;
  FakeUi ui;
  FakeWebViews webviews;
  FakeServices services;
  FakeAudioEndpoints audio;
  FakeInstanceChannel instance;
  FakeRegistry registry;
  FakeUserRights user_rights;

 private:
  platform::Platform platform_;
};

}  // namespace nimbo::fake
