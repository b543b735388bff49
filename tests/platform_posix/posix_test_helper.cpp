// The program the posix backend tests start.
//
//   posix_test_helper [args...]        (with NIMBO_TEST_ARGV_OUT set)
//     appends one record to that file: argv[0]'s file name, then every
//     argument, each followed by a NUL, the record ended by "\n"; exits with
//     $NIMBO_TEST_EXIT (default 0).
//   posix_test_helper --instance NAME OUT
//     takes the single-instance lock NAME (exit 3 when held elsewhere),
//     listens for a hand-off, prints "READY", and when a record arrives writes
//     "<dwData>\n<text as UTF-8>" to OUT and ends with 0.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "platform/text.h"

namespace {

int RecordArguments(int argc, char** argv, const char* out) {
  std::ofstream file(out, std::ios::app | std::ios::binary);
  std::string record = std::filesystem::path(argv[0]).filename().string();
  record.push_back('\0');
  for (int i = 1; i < argc; ++i) {
    record += argv[i];
    record.push_back('\0');
  }
  record.push_back('\n');
  file << record;
  file.close();
  const char* code = std::getenv("NIMBO_TEST_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}

int HoldInstance(int argc, char** argv) {
  nimbo::posix::PosixPlatform posix(argc, argv);
  nimbo::platform::Install(&posix.Get());
  const std::string name = argv[2];
  const std::string out = argv[3];
  auto lock = posix.instance().Acquire(name);
  if (!lock) {
    std::puts("BUSY");
    return 3;
  }
  posix.instance().Listen([&](const nimbo::platform::HandOffRecord& record) {
    std::ofstream file(out, std::ios::binary);
    file << record.dwData << "\n" << nimbo::platform::Utf16ToUtf8(record.text);
    file.close();
    posix.loop().Terminate();
  });
  std::puts("READY");
  std::fflush(stdout);
  posix.loop().Run();
  nimbo::platform::Install(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--instance") return HoldInstance(argc, argv);
  if (const char* out = std::getenv("NIMBO_TEST_ARGV_OUT")) return RecordArguments(argc, argv, out);
  std::fputs("posix_test_helper: nothing to do\n", stderr);
  return 2;
}
