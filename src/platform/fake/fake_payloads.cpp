#include "platform/fake/fake_payloads.h"

#include <cstdlib>

#include "platform/text.h"

namespace nimbo::fake {

namespace {
constexpr std::string_view kMagic = "NIMBO-FAKE-ZIP\n";
}  // namespace

std::optional<std::string> FakePayloads::Find(std::string_view name) {
  std::optional<std::string> found;
  {
    const std::lock_guard lock(mutex_);
    lookups_.emplace_back(name);
    const auto it = payloads_.find(platform::AsciiLower(name));
    if (it != payloads_.end()) found = it->second;
  }
  log_.Add("FindPayload " + std::string(name) + (found ? " -> found" : " -> missing"));
  return found;
}

void FakePayloads::Add(std::string_view name, std::string bytes) {
  const std::lock_guard lock(mutex_);
  payloads_[platform::AsciiLower(name)] = std::move(bytes);
}

void FakePayloads::Remove(std::string_view name) {
  const std::lock_guard lock(mutex_);
  payloads_.erase(platform::AsciiLower(name));
}

std::vector<std::string> FakePayloads::Lookups() const {
  const std::lock_guard lock(mutex_);
  return lookups_;
}

FakeZipBuilder& FakeZipBuilder::File(std::string name, std::string contents) {
  members_.push_back(Member{'F', std::move(name), std::move(contents)});
  return *this;
}

FakeZipBuilder& FakeZipBuilder::Dir(std::string name) {
  if (name.empty() || name.back() != '/') name += '/';
  members_.push_back(Member{'D', std::move(name), {}});
  return *this;
}

FakeZipBuilder& FakeZipBuilder::Damaged(std::string name, std::string contents) {
  members_.push_back(Member{'X', std::move(name), std::move(contents)});
  return *this;
}

// Form: magic, then per member "<kind> <name length> <content length>\n",
// the name and the content.
std::string FakeZipBuilder::Build() const {
  std::string out(kMagic);
  for (const auto& m : members_) {
    out += m.kind;
    out += ' ' + std::to_string(m.name.size()) + ' ' + std::to_string(m.contents.size()) + '\n';
    out += m.name;
    out += m.contents;
  }
  return out;
}

namespace {

class FakeZipReader : public platform::ZipReader {
 public:
  struct Entry {
    bool damaged = false;
    std::string contents;
  };
  FakeZipReader(std::vector<platform::ZipMember> members, std::vector<Entry> entries)
      : members_(std::move(members)), entries_(std::move(entries)) {}

  const std::vector<platform::ZipMember>& Members() const override { return members_; }

  bool Read(std::size_t index, std::string& contents, std::string& error) override {
    if (index >= entries_.size()) {
      error = "no member " + std::to_string(index);
      return false;
    }
    if (entries_[index].damaged) {
      error = "damaged member " + members_[index].name + ": invalid compressed data";
      return false;
    }
    contents = entries_[index].contents;
    return true;
  }

 private:
  std::vector<platform::ZipMember> members_;
  std::vector<Entry> entries_;
};

bool ReadNumber(const std::string& bytes, std::size_t& pos, char end, std::size_t& value) {
  const std::size_t stop = bytes.find(end, pos);
  if (stop == std::string::npos || stop == pos || stop - pos > 12) return false;
  value = 0;
  for (std::size_t i = pos; i < stop; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return false;
    value = value * 10 + static_cast<std::size_t>(bytes[i] - '0');
  }
  pos = stop + 1;
  return true;
}

}  // namespace

std::unique_ptr<platform::ZipReader> FakeZipArchives::Open(std::string bytes, std::string& error) {
  {
    const std::lock_guard lock(mutex_);
    ++opens_;
  }
  std::vector<platform::ZipMember> members;
  std::vector<FakeZipReader::Entry> entries;
  bool ok = bytes.compare(0, kMagic.size(), kMagic) == 0;
  std::size_t pos = kMagic.size();
  while (ok && pos < bytes.size()) {
    const char kind = bytes[pos];
    std::size_t name_len = 0;
    std::size_t content_len = 0;
    pos += 2;
    ok = (kind == 'F' || kind == 'D' || kind == 'X') && pos <= bytes.size() &&
         bytes[pos - 1] == ' ' && ReadNumber(bytes, pos, ' ', name_len) &&
         ReadNumber(bytes, pos, '\n', content_len) && bytes.size() - pos >= name_len &&
         bytes.size() - pos - name_len >= content_len;
    if (!ok) break;
    members.push_back(platform::ZipMember{bytes.substr(pos, name_len), kind == 'D'});
    entries.push_back(FakeZipReader::Entry{kind == 'X', bytes.substr(pos + name_len, content_len)});
    pos += name_len + content_len;
  }
  log_.Add(std::string("ZipOpen -> ") + (ok ? "ok" : "failed"));
  if (!ok) {
    error = "not a ZIP archive (or a damaged one)";
    return nullptr;
  }
  return std::make_unique<FakeZipReader>(std::move(members), std::move(entries));
}

int FakeZipArchives::OpenCount() const {
  const std::lock_guard lock(mutex_);
  return opens_;
}

}  // namespace nimbo::fake
