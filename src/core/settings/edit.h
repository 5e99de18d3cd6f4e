// Editing settings.toml in place: the rewrite that keeps the person's own lines,
// the three-way merge of records, and the one locked, compare-and-swap procedure
// through which every writer stores settings.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace vx::core {

// The existing text rewritten from the record: comments, blank lines, unknown
// keys and sections and the line order stay; the managed key block stands where
// the first managed key (or else the first section header) stood, and the
// table entries the system manages follow their headers. An empty or blank text
// gives settings_render. Line ends come out as single line feeds.
[[nodiscard]] std::string settings_merge_text(std::string_view existing, const Settings& s);

// Carries into `target` exactly the managed keys and [efforts], [windows] and
// [names] entries that `edited` changed against `base`. Other fields keep the
// target's values. `target` must be a record of its own, neither of the others.
void merge_settings_changes(Settings& target, const Settings& edited, const Settings& base);

enum class SettingsWriteErrorKind : uint8_t {
  Io,             // the directory, temporary file or rename failed
  Busy,           // another vexmoor holds the directory lock
  Syntax,         // the file has a syntax problem; nothing was written
  KeepsChanging,  // another program changed the file in every round
};

struct SettingsWriteError {
  SettingsWriteErrorKind kind = SettingsWriteErrorKind::Io;
  std::string message;  // a whole sentence for the person
};

// The caller's change: gets the record read from the file, may change it, and
// answers false when it changed nothing. May run more than once (one call per
// round); a step that collects report lines should start them afresh each call.
using SettingsEdit = std::function<bool(Settings&)>;

enum class SettingsWriteOutcome : uint8_t { Written, Unchanged };

// Under the configuration directory's lock: reads settings.toml, applies the
// edit, and replaces the file with the merged text only when it still holds the
// text read at the start of the round (at most five rounds). The file is never
// left half-written; on any error it is untouched.
[[nodiscard]] std::expected<SettingsWriteOutcome, SettingsWriteError> update_settings_file(
    const std::filesystem::path& dir, const SettingsEdit& edit);

}  // namespace vx::core
