// The records of a session log, one per line, and the parser that turns a
// line's bytes back into a record. The todo list is owned by the todo layer;
// until that layer reads it itself the log keeps it as its JSON text, checked
// to be one well-formed array.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/effort.h"
#include "ai/message.h"
#include "core/session/goal_record.h"
#include "core/session/schedule_record.h"
#include "core/session/signature.h"
#include "json/json.h"

namespace vx::core::session {

enum class RecordKind : uint8_t {
  Meta,
  Message,
  Summary,
  Compact,
  Model,
  Todo,
  Goal,
  Schedule,
  Ultra,
  Commit,
  Head,
  Signed,
};

std::string_view record_kind_word(RecordKind k);

struct CommitRecord {
  std::string sha;
  std::string subject;
  std::vector<std::string> files;
  bool operator==(const CommitRecord&) const = default;
};

struct UltraState {
  std::string phase;
  uint32_t round = 0;
  std::string run;
  bool small = false;
  bool waiting = false;
  bool in_line = false;
  bool operator==(const UltraState&) const = default;
};

// One record. A flat record like ContentItem: each kind reads only its fields.
//   Meta: cwd, model           Summary: text         Model: model, effort
//   Message: message           Compact: compact      Todo: todo_json
//   Goal: goal (none = null)                         Schedule: schedules
//   Ultra: ultra   Commit: commit   Signed: signature   Head: nothing
struct LogRecord {
  RecordKind kind = RecordKind::Head;
  std::string cwd;
  std::string model;
  std::string text;
  ai::EffortLevel effort = ai::EffortLevel::Off;
  ai::Message message;
  std::vector<LogRecord> compact;
  std::string todo_json = "[]";
  std::optional<GoalState> goal;
  std::vector<ScheduleEntry> schedules;
  UltraState ultra;
  CommitRecord commit;
  Signature signature;

  static LogRecord meta(std::string cwd, std::string model);
  static LogRecord of_message(ai::Message m);
  static LogRecord summary(std::string text);
  static LogRecord model_change(std::string model, ai::EffortLevel effort);
  static LogRecord head();
};

// A record with its envelope.
struct ParsedLine {
  LogRecord record;
  uint32_t id = 0;
  std::optional<uint32_t> parent;
  uint64_t time = 0;
};

// Parses one line (without its line feed); the error is the whole sentence.
[[nodiscard]] std::expected<ParsedLine, std::string> parse_session_line(std::string_view line);
// The same into a record made for it (default-constructed): the line's texts
// go straight to their place. After an error `out` holds no whole record.
[[nodiscard]] std::expected<void, std::string> parse_session_line_into(std::string_view line,
                                                                       ParsedLine& out);

[[nodiscard]] std::expected<std::vector<ai::ContentItem>, std::string> read_message_blocks(
    json::JsonCursor& c);
[[nodiscard]] std::expected<std::vector<LogRecord>, std::string> read_compact_payload(
    json::JsonCursor& c);

}  // namespace vx::core::session
