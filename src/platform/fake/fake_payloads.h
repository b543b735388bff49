// Fake embedded payloads and the fake ZIP reader.
//
// Payloads: bytes registered by name, found without regard to ASCII case.
// Log line: "FindPayload <name> -> found|missing".
//
// ZIP archives: the fake reader understands archives made by FakeZipBuilder
// (a simple length-prefixed form, not the real ZIP format): members in order,
// folders, and members marked damaged, whose Read fails with a message.
// Any other bytes are "not a ZIP archive". Log line: "ZipOpen -> ok|failed".
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/operation_log.h"
#include "platform/payloads.h"

namespace nimbo::fake {

class FakePayloads : public platform::Payloads {
 public:
  explicit FakePayloads(OperationLog& log) : log_(log) {}
  std::optional<std::string> Find(std::string_view name) override;

  // Registers (or replaces) a payload.
  void Add(std::string_view name, std::string bytes);
  void Remove(std::string_view name);
  // Names looked up so far, as asked.
  std::vector<std::string> Lookups() const;

 private:
  OperationLog& log_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> payloads_;  // by lower-case name
  std::vector<std::string> lookups_;
};

// Builds the bytes of a fake archive:
//   FakeZipBuilder().Dir("eq_data/").File("eq_data/a.txt", "x").Damaged("b.dll").Build()
class FakeZipBuilder {
 public:
  FakeZipBuilder& File(std::string name, std::string contents);
  FakeZipBuilder& Dir(std::string name);
  // A member that is listed but cannot be inflated.
  FakeZipBuilder& Damaged(std::string name, std::string contents = "garbage");
  std::string Build() const;

 private:
  struct Member {
    char kind;  // 'F' file, 'D' folder, 'X' damaged file
    std::string name;
    std::string contents;
  };
  std::vector<Member> members_;
};

class FakeZipArchives : public platform::ZipArchives {
 public:
  explicit FakeZipArchives(OperationLog& log) : log_(log) {}
  std::unique_ptr<platform::ZipReader> Open(std::string bytes, std::string& error) override;
  int OpenCount() const;

 private:
  OperationLog& log_;
  mutable std::mutex mutex_;
  int opens_ = 0;
};

}  // namespace nimbo::fake
