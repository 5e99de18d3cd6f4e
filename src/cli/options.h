// The command line: the options record and its parser. Reads no environment
// variable and no file; run setup decides between flags and the environment.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vx::cli {

enum class CliCommand : uint8_t {
  Version = 0,
  Help = 1,
  Print = 2,
  Interactive = 3,
  Export = 4,
  Rpc = 5,
  Plugin = 6,
  Login = 7,
  Memory = 8,
  Doctor = 9,
  Tokens = 10,
  SelfInstall = 11,
  Cleanup = 12,
};

enum class ExportFormat : uint8_t { Markdown = 0, Html = 1 };

enum class LoginKind : uint8_t {
  Login = 0,
  Logout = 1,
  AuthList = 2,
  AuthCheck = 3,
  AuthUse = 4,
  AuthModels = 5,
  AuthBalance = 6,
  AuthImport = 7,
};

struct LoginArgs {
  std::optional<std::string> account;
  std::optional<std::string> model;
  std::optional<std::string> key;
  std::optional<std::string> url;
  std::optional<std::string> api;
  bool all = false;
  bool paste = false;
  bool no_check = false;
  bool dry_run = false;
  bool access_key = false;
  bool from_interface = false;   // typed inside the interactive interface
  bool replace_primary = false;  // an interface service replaces the primary account outright
  LoginKind kind = LoginKind::Login;
};

struct CliOptions {
  std::string prompt;
  std::vector<std::string> plugin_words;
  std::vector<std::string> memory_words;
  std::vector<std::string> doctor_words;
  std::vector<std::string> tokens_words;
  std::vector<std::string> self_install_words;
  std::vector<std::string> cleanup_words;
  std::vector<std::string> attachments;
  std::optional<std::string> replay;
  std::optional<std::string> model;
  std::optional<std::string> url;
  std::optional<std::string> provider;
  std::optional<std::string> resume;  // empty text: a bare --resume
  std::optional<std::string> export_id;
  LoginArgs login;
  std::optional<std::string> agent;
  std::optional<std::string> goal;
  std::optional<std::string> check;
  std::optional<uint32_t> goal_turns;
  std::optional<uint32_t> goal_minutes;
  bool json = false;
  bool prompt_from_stdin = false;
  bool startup_trace = false;
  bool continue_last = false;
  bool no_session = false;
  bool verbose = false;
  ExportFormat export_format = ExportFormat::Markdown;
  bool inline_mode = false;
  bool questions = false;
  uint8_t permission = 3;  // PermissionMode 0..2; 3 not given
  uint8_t effort = 6;      // EffortLevel 0..5; 6 not given
  CliCommand command = CliCommand::Interactive;
};

// Parses the arguments after the program name. The error is one sentence in
// the interface language.
[[nodiscard]] std::expected<CliOptions, std::string> parse_args(std::span<const std::string> args);

// Bytes to an owned text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string owned_text(std::string_view bytes);

}  // namespace vx::cli
