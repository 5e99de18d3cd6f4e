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

#include "core/settings/record.h"

namespace vx::core {

// The existing text rewritten from the record, changing only what the record
// changed against the text's own reading: a changed key's value is replaced in
// its first line (its repeats go), a key no longer written loses its lines, a
// new key goes after the last top-level key (else before the first header), a
// new table entry after its section's last entry (or in a section appended as
// settings_render writes it). Every other byte stays, line ends included, so an
// edit and its reverse give back the text. An empty or blank text gives
// settings_render.
[[nodiscard]] std::string settings_merge_text(std::string_view existing, const Settings& s);

// Carries into `target` exactly the managed keys and [efforts], [windows] and
// [names] entries that `edited` changed against `base`. Other fields keep the
// target's values. `target` must be a record of its own, neither of the others.
void merge_settings_changes(Settings& target, const Settings& edited, const Settings& base);

enum class SettingsWriteErrorKind : uint8_t {
  Io,             // the directory, temporary file or rename failed
  Busy,           // another vexmoor holds the directory lock
  Syntax,         // the file has a syntax problem; nothing was written
  Unreadable,     // the file cannot be read as UTF-8 text; nothing was written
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

// The text of dir/settings.toml as an edit starts from: empty when there is no
// file; an Unreadable error naming the file when it cannot be read or is not
// UTF-8 text, which no edit may then replace.
[[nodiscard]] std::expected<std::string, SettingsWriteError> settings_text_for_edit(
    const std::filesystem::path& dir);

// Under the configuration directory's lock: reads settings.toml, applies the
// edit, and replaces the file with the merged text only when it still holds the
// text read at the start of the round (at most five rounds). The file is never
// left half-written; on any error it is untouched. Only a syntax problem stops
// the write: a line whose value the reader does not accept stays as it stands
// (until the edit sets that key), so a bad value in one key never keeps the
// person from storing another.
[[nodiscard]] std::expected<SettingsWriteOutcome, SettingsWriteError> update_settings_file(
    const std::filesystem::path& dir, const SettingsEdit& edit);

}  // namespace vx::core
