// Temporary homes and small file helpers for tests.
#include "support/temp_home.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vx::test {
namespace fs = std::filesystem;

static fs::path make_temp_dir(const char* tag) {
  std::string tmpl = (fs::temp_directory_path() / (std::string("vx-") + tag + "-XXXXXX")).string();
  char* made = mkdtemp(tmpl.data());
  if (!made) {
    std::perror("mkdtemp");
    std::abort();
  }
  return fs::path(made);
}

TempHome::TempHome() : root_(make_temp_dir("home")) {
  fs::create_directories(home());
  fs::create_directories(runtime_dir());
  fs::permissions(runtime_dir(), fs::perms::owner_all);
  const std::pair<const char*, fs::path> vars[] = {
      {"HOME", home()},
      {"XDG_CONFIG_HOME", root_ / "config"},
      {"XDG_DATA_HOME", root_ / "data"},
      {"XDG_STATE_HOME", root_ / "state"},
      {"XDG_CACHE_HOME", root_ / "cache"},
      {"XDG_RUNTIME_DIR", runtime_dir()},
  };
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    setenv(name, value.c_str(), 1);
  }
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

TempDir::TempDir() : path_(make_temp_dir("dir")) {}
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

CommandResult run_command(const std::string& cmdline) {
  CommandResult r;
  FILE* f = popen(cmdline.c_str(), "r");
  if (!f) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  return r;
}

std::string program_path() { return VX_BINARY; }

std::optional<std::string> cargo_rustup_home() {
  if (run_command("command -v cargo >/dev/null").status != 0) return std::nullopt;
  if (const char* v = std::getenv("RUSTUP_HOME")) return std::string(v);
  const passwd* pw = ::getpwuid(::getuid());
  if (!pw || !pw->pw_dir) return std::string();
  const fs::path rustup = fs::path(pw->pw_dir) / ".rustup";
  return fs::is_directory(rustup) ? rustup.string() : std::string();
}

void write_tiny_crate(const fs::path& dir, const fs::path& outside) {
  write_file(dir / "Cargo.toml",
             "[package]\nname = \"tiny\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  write_file(dir / "src/main.rs", "fn main() { println!(\"tiny\"); }\n");
  const std::string write_outside =
      "    let outside = std::fs::write(\"" + outside.string() + "\", \"x\").is_ok();\n";
  write_file(dir / "build.rs",
             "fn main() {\n" + write_outside +
                 "    let out = std::env::var(\"OUT_DIR\").unwrap();\n"
                 "    std::fs::write(format!(\"{out}/outside\"), outside.to_string()).unwrap();\n"
                 "}\n");
}

}  // namespace vx::test
