// Edits of the person's own permissions.toml: a rule remembered for the
// current project, and the checker domains the project leaves unchecked. Each
// edit changes as little text as it can, keeps comments and layout, and
// rewrites the file atomically under its lock. The project's file is never
// written.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace vx::core::permit {

enum class RuleWriteErrorKind : uint8_t { InvalidInput, Io, Busy };

struct RuleWriteError {
  RuleWriteErrorKind kind = RuleWriteErrorKind::Io;
  std::string message;  // a whole sentence
};

struct SectionScan {
  bool section_found = false;
  std::size_t section_body_start = 0;
  enum class Allow : uint8_t { Absent, Empty, Items } allow_list = Allow::Absent;
  std::size_t after_last_item = 0;
  std::size_t array_open = 0;
  std::size_t array_close = 0;
  std::vector<std::string> allow_items;
};

// The writers' lock of a permissions.toml (PATH.lock, waited for at most
// `wait`); every program that rewrites the file takes it.
[[nodiscard]] std::expected<platform::FileLock, RuleWriteError> lock_rule_file(
    const std::string& path, std::chrono::seconds wait = std::chrono::seconds(10));

[[nodiscard]] SectionScan scan_project_section(std::string_view text,
                                               std::string_view project_root);
void write_project_section(std::string& text, std::string_view body, bool section_found,
                           std::size_t section_body_start, std::string_view project_root);

[[nodiscard]] std::expected<void, RuleWriteError> remember_allow_rule(const std::string& config_dir,
                                                                      std::string_view project_root,
                                                                      std::string_view rule_text);
[[nodiscard]] std::expected<void, RuleWriteError> write_unchecked_domains(
    const std::string& config_dir, std::string_view project_root, uint8_t mask);
[[nodiscard]] uint8_t read_unchecked_domains(const std::string& config_dir,
                                             std::string_view project_root);

}  // namespace vx::core::permit
