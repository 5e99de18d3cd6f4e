// Where the login, logout and auth commands write: standard output on the command line, a
// text buffer inside the interface. Prompts go out at once, before standard input is read.
#pragma once

#include <string>
#include <string_view>

namespace vx::cli {

class LoginConsole {
 public:
  virtual ~LoginConsole() = default;
  // Errors of writing are dropped: there is nowhere left to report them.
  virtual void write(std::string_view text) = 0;
  void line(std::string_view text) {
    write(text);
    write("\n");
  }
};

// Unbuffered: every write is on standard output when it returns, so a prompt is seen
// before the read that follows it.
class StdoutConsole final : public LoginConsole {
 public:
  void write(std::string_view text) override;
};

class BufferConsole final : public LoginConsole {
 public:
  explicit BufferConsole(std::string& out) : out_(out) {}
  void write(std::string_view text) override { out_ += text; }

 private:
  std::string& out_;
};

// A terminal lent to a sign-in from the interface: every write goes to standard output at
// once, so that its prompts are seen, and is kept for the session's notices as well.
class ShownBufferConsole final : public LoginConsole {
 public:
  explicit ShownBufferConsole(std::string& out) : out_(out) {}
  void write(std::string_view text) override;

 private:
  std::string& out_;
};

}  // namespace vx::cli
