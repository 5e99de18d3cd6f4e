// A private temporary home for one test: HOME and XDG_* point into it while the
// object lives, and the previous values come back when it goes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vx::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config_dir() const { return root_ / "config" / "vexmoor"; }
  std::filesystem::path data_dir() const { return root_ / "data" / "vexmoor"; }
  std::filesystem::path runtime_dir() const { return root_ / "run"; }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh empty directory removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);
// Writes a whole file, creating parent directories.
void write_file(const std::filesystem::path& p, std::string_view text);

// Runs a shell command line; returns its exit status and standard output.
struct CommandResult {
  int status = -1;
  std::string out;
};
CommandResult run_command(const std::string& cmdline);

// The path of the built program under test.
std::string program_path();

// For tests that run cargo under a temporary HOME: where rustup keeps its
// toolchains, read from the account's own home, which stays untouched (set it
// as RUSTUP_HOME so that rustup's cargo still finds them); empty when cargo
// is not installed through rustup, none when cargo is not on PATH.
std::optional<std::string> cargo_rustup_home();
// A binary package in dir whose build script tries to write the file
// `outside` and notes in its OUT_DIR whether it could.
void write_tiny_crate(const std::filesystem::path& dir, const std::filesystem::path& outside);

}  // namespace vx::test
