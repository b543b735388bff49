#include "platform/fake/fake_platform.h"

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
      instance(log, loop) {
  // The default layout exists, as on a fresh machine.
  files.AddFile(fake_paths::kExecutable);
  files.SetFileVersion(fake_paths::kExecutable, {1, 0, 0, 0});
  files.AddDirectory(fake_paths::kAppData);
  files.AddDirectory(fake_paths::kLocalAppData);
  files.AddDirectory(fake_paths::kDesktop);
  files.AddDirectory(fake_paths::kTemp);
  environment.SetCommandLine({fake_paths::kExecutable});
  FakeServiceSpec audiosrv;
  audiosrv.name = "Audiosrv";
  services.Add(audiosrv);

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
  platform::Install(&platform_);
}

FakePlatform::~FakePlatform() { platform::Install(nullptr); }

}  // namespace nimbo::fake
