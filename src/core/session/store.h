// The session directory of a project: naming new logs so that two sessions
// never share a file, listing the logs, and finding the log a person names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core::session {

// Appends `value` in decimal, zero-padded on the left to `width` digits.
void push_padded_decimal(std::string& out, uint64_t value, int width);

// `dir` and `name` joined with one slash.
std::string join_path(std::string_view dir, std::string_view name);

// Days since 1970-01-01 to a proleptic Gregorian year, month and day.
void civil_from_days(int64_t days, int64_t& y, unsigned& m, unsigned& d);

// The UTC stamp YYYYMMDD-HHMMSS of a wall-clock time in milliseconds.
std::string log_stamp(uint64_t ms);

// A path in `dir` for a new log that no file holds yet: the stamp, else the
// stamp with -1 … -999, else the stamp with the process id (unchecked). The
// recorder still creates the file exclusively, which settles races.
std::string new_log_name(std::string_view dir, uint64_t ms);

// The logs (`*.jsonl`) of a directory, newest name first; empty when the
// directory cannot be read.
std::vector<std::string> list_session_logs(std::string_view dir);

// Advances `cursor` over `logs` to the next log whose file name is valid UTF-8
// and begins with `id`.
std::optional<std::string> next_log_with_prefix(const std::vector<std::string>& logs,
                                                size_t& cursor, std::string_view id);

// The log an id given by a person stands for: an exact file name, else the
// only log whose name begins with the id; none when missing or ambiguous.
std::optional<std::string> find_session_log(std::string_view dir, std::string_view id);

// The id of a log path: its file name without the last extension; empty when
// the name is not valid UTF-8.
std::string session_id_of_path(std::string_view log_path);

// The file name part of a path and its directory ("" when none).
std::string_view path_file_name(std::string_view path);
std::string_view path_dir(std::string_view path);

bool is_valid_utf8(std::string_view s);

}  // namespace vx::core::session
