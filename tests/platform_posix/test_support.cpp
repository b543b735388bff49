/*
 * Helpers for the posix tests. ReadArgvRecords reads back the argument records the helper program
 * appends to a file. Child starts a program with its standard output on a pipe, reads that output
 * a line at a time and reaps the process. Child owns the pid and the pipe's read end. Its
 * destructor kills and reaps a child that Wait has not reaped yet, then closes the pipe.
 */
#include "test_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace nimbo::posix::test {

// Each argument ends with a NUL, and a newline with no argument pending ends a record. Example:
// "a\0b\0\n" gives {{"a","b"}}. Arguments gathered after the last newline are not returned.
std::vector<std::vector<std::string>> ReadArgvRecords(const std::filesystem::path& file) {
  std::vector<std::vector<std::string>> records;
  const std::string text = ReadText(file);
  std::vector<std::string> current;
  std::string item;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') {
      current.push_back(item);
      item.clear();
    } else if (c == '\n' && item.empty()) {
      records.push_back(current);
      current.clear();
    } else {
      item.push_back(c);
    }
  }
  return records;
}

// argv is copied, so the char pointers stay valid until execv. execv does no PATH search, so
// argv[0] must be a path. The child exits 127 when exec fails. The parent closes the write end so
// reads reach end of file once the child is gone.
Child::Child(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = argv;
  std::vector<char*> c_args;
  for (std::string& arg : args) c_args.push_back(arg.data());
  c_args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(c_args[0], c_args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  out_ = fds[0];
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  if (out_ >= 0) ::close(out_);
}

// Buffered lines are returned first. Otherwise 256-byte chunks are read until a newline arrives.
// End of file or a read error gives nullopt, and a partial line stays in the buffer.
std::optional<std::string> Child::ReadLine() {
  for (;;) {
    const std::size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    char chunk[256];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// pid_ becomes -1, so a second Wait returns -1 and the destructor does not kill or reap again. A
// child ended by a signal gives 128 + the signal, for example SIGKILL (9) gives 137.
int Child::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const char* HelperPath() { return NIMBO_POSIX_HELPER; }

}  // namespace nimbo::posix::test
