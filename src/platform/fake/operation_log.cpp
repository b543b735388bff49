/*
 * Keeps a mutex-guarded list of text lines that fakes append with Add and tests query. Each query
 * takes the lock and scans the whole list. Entries returns a copy, and Find, Count and Before
 * match substrings anywhere in a line.
 */
#include "platform/fake/operation_log.h"

namespace nimbo::fake {

void OperationLog::Add(std::string line) {
  const std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> OperationLog::Entries() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> OperationLog::EntriesStartingWith(std::string_view prefix) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    // A line shorter than the prefix gives a shorter view that cannot match it; an empty prefix
    // matches every line.
    if (std::string_view(line).substr(0, prefix.size()) == prefix) out.push_back(line);
  }
  return out;
}

std::optional<std::size_t> OperationLog::Find(std::string_view needle, std::size_t from) const {
  const std::lock_guard lock(mutex_);
  // If from is at or past the end, nothing is searched and nullopt is returned.
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (lines_[i].find(needle) != std::string::npos) return i;
  }
  return std::nullopt;
}

std::size_t OperationLog::Count(std::string_view needle) const {
  const std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& line : lines_) {
    if (line.find(needle) != std::string::npos) ++n;
  }
  return n;
}

bool OperationLog::Before(std::string_view first, std::string_view second) const {
  // Each Find locks separately. The result is true only if second appears on a later line than the
  // first line containing first: with lines "A","B", Before("A","B") is true, but with "B","A" it
  // is false.
  const auto a = Find(first);
  if (!a) return false;
  return Find(second, *a + 1).has_value();
}

std::size_t OperationLog::Size() const {
  const std::lock_guard lock(mutex_);
  return lines_.size();
}

void OperationLog::Clear() {
  const std::lock_guard lock(mutex_);
  lines_.clear();
}

std::string OperationLog::Dump() const {
  const std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& line : lines_) {
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace nimbo::fake
