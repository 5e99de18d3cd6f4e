// Choosing the outside programs: explicit variables first, then PATH, then the places the
// programs' own installers use.
#include "platform/program_path.h"
#include "cli/agents/programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <mutex>

#include "core/settings/check.h"
#include "platform/files.h"

namespace vx::cli {

namespace {

bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

std::optional<std::string> non_empty(const platform::EnvLookup& env, std::string_view name) {
  auto v = env.lookup(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

struct ClaudeSettingSlot {
  std::mutex mu;
  bool filled = false;                 // guarded by mu
  std::optional<std::string> program;  // guarded by mu
};
ClaudeSettingSlot& claude_slot() {
  static ClaudeSettingSlot slot;
  return slot;
}

std::string choose_program(const platform::EnvLookup& env, std::string_view var,
                           std::string_view name,
                           std::initializer_list<std::string_view> home_places) {
  if (auto v = env.lookup(var)) return *v;
  if (find_in_path(name, env)) return std::string(name);
  if (auto home = non_empty(env, "HOME"))
    for (auto place : home_places) {
      auto p = std::filesystem::path(*home) / place;
      if (file_exists(p)) return p.string();
    }
  return std::string(name);
}

bool program_found(const platform::EnvLookup& env, const std::string& program) {
  if (program.find('/') != std::string::npos) return file_exists(program);
  return find_in_path(program, env).has_value();
}

}  // namespace

std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  const platform::EnvLookup& env) {
  auto path = env.lookup("PATH");
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  auto found = platform::find_in_path(name, *path);
  if (!found) return std::nullopt;
  return std::filesystem::path(*found);
}

std::optional<std::string> claude_program_setting(const platform::EnvLookup& env) {
  auto& slot = claude_slot();
  std::lock_guard lock(slot.mu);
  if (!slot.filled) {
    slot.program = core::load_settings(platform::config_dir(env)).claude_code_program;
    slot.filled = true;
  }
  return slot.program;
}

void set_claude_program_setting(std::optional<std::string> program) {
  auto& slot = claude_slot();
  std::lock_guard lock(slot.mu);
  slot.program = std::move(program);
  slot.filled = true;
}

std::string claude_config_override(const platform::EnvLookup& env) {
  if (auto v = env.lookup("VEXMOOR_CLAUDE")) return *v;
  if (auto configured = claude_program_setting(env)) {
    if (configured->starts_with("~/"))
      if (auto home = non_empty(env, "HOME"))
        return (std::filesystem::path(*home) / configured->substr(2)).string();
    return *configured;
  }
  return "claude";
}

bool find_claude_binary(const platform::EnvLookup& env) {
  if (env.lookup("VEXMOOR_CLAUDE")) return true;
  if (!claude_program_setting(env)) return find_in_path("claude", env).has_value();
  return file_exists(claude_config_override(env));
}

std::string find_muse_candidates(const platform::EnvLookup& env) {
  return choose_program(env, "VEXMOOR_MUSE", "muse", {".local/bin/muse"});
}

std::string find_agy_candidates(const platform::EnvLookup& env) {
  return choose_program(env, "VEXMOOR_AGY", "agy",
                        {".local/bin/agy", ".gemini/antigravity-cli/bin/agy"});
}

std::optional<std::string> find_muse_binary(const platform::EnvLookup& env) {
  if (program_found(env, find_muse_candidates(env))) return std::nullopt;
  return std::string("`muse` is not found: put it on PATH or name it in VEXMOOR_MUSE");
}

std::optional<std::string> find_agy_binary(const platform::EnvLookup& env) {
  if (program_found(env, find_agy_candidates(env))) return std::nullopt;
  return std::string("`agy` is not found: put it on PATH or name it in VEXMOOR_AGY");
}

}  // namespace vx::cli
