// The record parser: keys in any order, unknown keys skipped, missing fields
// empty; a line fails only for malformed JSON or a wrong id, kind, role,
// block, media type or compact snapshot.
#include "core/session/record.h"

#include <fmt/format.h>

#include "ai/traits.h"
#include "core/session/json_steps.h"

namespace vx::core::session {

using json::JsonCursor;
using json::JsonError;

std::string_view record_kind_word(RecordKind k) {
  static constexpr std::string_view kWords[] = {"meta",  "message", "summary", "compact",
                                                "model", "todo",    "goal",    "schedule",
                                                "ultra", "commit",  "head",    "signed"};
  return kWords[static_cast<size_t>(k)];
}

LogRecord LogRecord::meta(std::string cwd, std::string model) {
  LogRecord r;
  r.kind = RecordKind::Meta;
  r.cwd = std::move(cwd);
  r.model = std::move(model);
  return r;
}

LogRecord LogRecord::of_message(ai::Message m) {
  LogRecord r;
  r.kind = RecordKind::Message;
  r.message = std::move(m);
  return r;
}

LogRecord LogRecord::summary(std::string text) {
  LogRecord r;
  r.kind = RecordKind::Summary;
  r.text = std::move(text);
  return r;
}

LogRecord LogRecord::model_change(std::string model, ai::EffortLevel effort) {
  LogRecord r;
  r.kind = RecordKind::Model;
  r.model = std::move(model);
  r.effort = effort;
  return r;
}

LogRecord LogRecord::head() {
  return LogRecord{};
}

namespace {

using Fail = std::unexpected<std::string>;

std::string json_fault(const JsonError& e) {
  return fmt::format("the session line does not parse: {} at offset {}",
                     json::json_error_kind_name(e.kind), e.pos);
}

#define VX_JSON(expr)                                             \
  ({                                                              \
    auto&& vx_json_r_ = (expr);                                   \
    if (!vx_json_r_) return Fail(json_fault(vx_json_r_.error())); \
    std::move(vx_json_r_).value();                                \
  })
#define VX_JSON_VOID(expr)                                        \
  do {                                                            \
    auto&& vx_json_r_ = (expr);                                   \
    if (!vx_json_r_) return Fail(json_fault(vx_json_r_.error())); \
  } while (0)

size_t skip_blanks(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// A JSON value of the given opening byte, kept as its raw text.
std::expected<std::string, std::string> raw_of(JsonCursor& c, char open) {
  if (peek_byte(c) != open) {
    size_t i = skip_blanks(c.text, c.pos);
    JsonError e{i, i < c.text.size() ? json::JsonErrorKind::UnexpectedByte
                                     : json::JsonErrorKind::UnexpectedEnd};
    return Fail(json_fault(e));
  }
  auto raw = VX_JSON(json::json_raw_value(c));
  return std::string(raw);
}

uint64_t parse_hex_fnv(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 16) return 0;
  uint64_t v = 0;
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9') {
      d = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      d = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      d = ch - 'A' + 10;
    } else {
      return 0;
    }
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}

// Reads a block into the item made for it in its message.
std::expected<void, std::string> read_block(JsonCursor& c, ai::ContentItem& it) {
  VX_JSON_VOID(json::json_begin_object(c));
  std::optional<std::string> t, text, server, by, sig, id, name, args, content, note, media, path,
      fnv;
  bool error = false;
  std::optional<bool> sent;
  int64_t w = 0, h = 0, pages = 0, size = 0;
  for (;;) {
    auto k = VX_JSON(json::json_next_key(c));
    if (!k) break;
    std::optional<std::string>* text_slot = nullptr;
    if (key_is(*k, "t"))
      text_slot = &t;
    else if (key_is(*k, "text"))
      text_slot = &text;
    else if (key_is(*k, "server"))
      text_slot = &server;
    else if (key_is(*k, "by"))
      text_slot = &by;
    else if (key_is(*k, "sig"))
      text_slot = &sig;
    else if (key_is(*k, "id"))
      text_slot = &id;
    else if (key_is(*k, "name"))
      text_slot = &name;
    else if (key_is(*k, "args"))
      text_slot = &args;
    else if (key_is(*k, "content"))
      text_slot = &content;
    else if (key_is(*k, "note"))
      text_slot = &note;
    else if (key_is(*k, "media"))
      text_slot = &media;
    else if (key_is(*k, "path"))
      text_slot = &path;
    else if (key_is(*k, "fnv"))
      text_slot = &fnv;
    if (text_slot) {
      *text_slot = VX_JSON(json::read_json_string_token(c));
    } else if (key_is(*k, "error")) {
      error = VX_JSON(json::json_read_bool(c));
    } else if (key_is(*k, "sent")) {
      sent = VX_JSON(json::json_read_bool(c));
    } else if (key_is(*k, "w") || key_is(*k, "h") || key_is(*k, "pages") || key_is(*k, "size")) {
      int64_t v = VX_JSON(json::json_read_i64(c));
      if (key_is(*k, "size")) {
        size = v < 0 ? 0 : v;
      } else {
        if (v < 0 || v > 0xFFFFFFFFll) v = 0;
        (key_is(*k, "w") ? w : key_is(*k, "h") ? h : pages) = v;
      }
    } else {
      VX_JSON_VOID(json::json_skip_value(c));
    }
  }
  auto s = [](std::optional<std::string>& o) { return o ? std::move(*o) : std::string(); };
  if (!t) return Fail("unknown block ``");
  if (*t == "text") {
    if (server) {
      it.kind = ai::ItemKind::Server;
      it.server = s(server);
      it.by = s(by);
    } else {
      it.kind = ai::ItemKind::Text;
    }
    it.text = s(text);
  } else if (*t == "thinking") {
    it.kind = ai::ItemKind::Thinking;
    it.text = s(text);
    it.signature = s(sig);
    it.by = s(by);
  } else if (*t == "tool_use") {
    it.kind = ai::ItemKind::ToolUse;
    it.id = s(id);
    it.name = s(name);
    it.arguments = s(args);
    it.signature = s(sig);
  } else if (*t == "tool_result") {
    it.kind = ai::ItemKind::ToolResult;
    it.id = s(id);
    it.text = s(content);
    it.note = s(note);
    it.flag = error ? 1 : 0;
  } else if (*t == "image" || *t == "document") {
    it.kind = *t == "image" ? ai::ItemKind::Image : ai::ItemKind::Document;
    ai::MediaKind mk = ai::parse_media_kind(media.value_or(""));
    if (mk == ai::MediaKind::Unknown)
      return Fail(fmt::format("unknown attachment type `{}`", media.value_or("")));
    it.flag = static_cast<uint8_t>(mk);
    it.name = s(name);
    it.path = s(path);
    it.width = static_cast<uint32_t>(w);
    it.height = static_cast<uint32_t>(h);
    it.pages = static_cast<uint32_t>(pages);
    it.size = static_cast<uint64_t>(size);
    if (!(sent && !*sent) && fnv) it.hash = parse_hex_fnv(*fnv);
  } else {
    return Fail(fmt::format("unknown block `{}`", *t));
  }
  return {};
}

std::expected<CommitRecord, std::string> read_commit(JsonCursor& c) {
  CommitRecord out;
  if (peek_byte(c) == 'n') {
    VX_JSON_VOID(json::json_read_null(c));
    return out;
  }
  VX_JSON_VOID(json::json_begin_object(c));
  for (;;) {
    auto k = VX_JSON(json::json_next_key(c));
    if (!k) break;
    if (key_is(*k, "sha")) {
      out.sha = VX_JSON(json::read_json_string_token(c));
    } else if (key_is(*k, "subject")) {
      out.subject = VX_JSON(json::read_json_string_token(c));
    } else if (key_is(*k, "files")) {
      out.files.clear();
      VX_JSON_VOID(json::json_begin_array(c));
      while (VX_JSON(json::json_next_element(c)))
        out.files.push_back(VX_JSON(json::read_json_string_token(c)));
    } else {
      VX_JSON_VOID(json::json_skip_value(c));
    }
  }
  return out;
}

std::expected<UltraState, std::string> read_ultra(JsonCursor& c) {
  UltraState u;
  VX_JSON_VOID(json::json_begin_object(c));
  for (;;) {
    auto k = VX_JSON(json::json_next_key(c));
    if (!k) break;
    if (key_is(*k, "phase")) {
      u.phase = VX_JSON(json::read_json_string_token(c));
    } else if (key_is(*k, "run")) {
      u.run = VX_JSON(json::read_json_string_token(c));
    } else if (key_is(*k, "round")) {
      // Any JSON number, held within the count's range: a hand-edited log with a round past
      // the 64-bit integers must not cost the whole record.
      const double v = VX_JSON(json::json_read_f64(c));
      u.round = !(v > 0) ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    } else if (key_is(*k, "small")) {
      u.small = VX_JSON(json::json_read_bool(c));
    } else if (key_is(*k, "waiting")) {
      u.waiting = VX_JSON(json::json_read_bool(c));
    } else if (key_is(*k, "in_line")) {
      u.in_line = VX_JSON(json::json_read_bool(c));
    } else {
      VX_JSON_VOID(json::json_skip_value(c));
    }
  }
  return u;
}

// Keys seen while collecting, for the required keys of compact entries.
enum : uint32_t {
  kHasRole = 1,
  kHasBlocks = 2,
  kHasText = 4,
  kHasModel = 8,
  kHasEffort = 16,
  kHasItems = 32,
  kHasGoal = 64,
  kHasSchedules = 128,
  kHasCwd = 256,
  kHasCommit = 512,
  kHasUltra = 1024,
  kHasSigned = 2048,
  kHasCompact = 4096,
};

// Reads a line's keys straight into the record it becomes, so that its texts
// are moved once, into their place; the slots of other kinds that the line
// set are emptied when its kind is known.
struct Collector {
  explicit Collector(ParsedLine& line) : out(line), r(line.record) {}
  ParsedLine& out;
  LogRecord& r;  // slots; the kind is set at build time
  std::optional<uint32_t> id;
  std::optional<std::string> kind_word;
  uint32_t seen = 0;
};

std::expected<uint32_t, std::string> read_record_number(JsonCursor& c) {
  int64_t v = VX_JSON(json::json_read_i64(c));
  if (v < 0 || v > 0xFFFFFFFFll) return Fail(fmt::format("record number out of range: {}", v));
  return static_cast<uint32_t>(v);
}

std::expected<void, std::string> collect_object(JsonCursor& c, Collector& col, bool nested);

std::expected<void, std::string> read_record_key(const json::JsonStr& k, JsonCursor& c,
                                                 Collector& col, bool nested) {
  LogRecord& r = col.r;
  if (key_is(k, "id")) {
    auto v = read_record_number(c);
    if (!v) return Fail(v.error());
    col.id = *v;
  } else if (key_is(k, "parent")) {
    auto v = read_record_number(c);
    if (!v) return Fail(v.error());
    col.out.parent = *v;
  } else if (key_is(k, "time")) {
    int64_t v = VX_JSON(json::json_read_i64(c));
    col.out.time = v < 0 ? 0 : static_cast<uint64_t>(v);
  } else if (key_is(k, "kind")) {
    col.kind_word = VX_JSON(json::read_json_string_token(c));
  } else if (key_is(k, "role")) {
    std::string w = VX_JSON(json::read_json_string_token(c));
    if (w == "user") {
      r.message.role = ai::Role::User;
    } else if (w == "assistant") {
      r.message.role = ai::Role::Assistant;
    } else {
      return Fail(fmt::format("unknown role `{}`", w));
    }
    col.seen |= kHasRole;
  } else if (key_is(k, "cwd")) {
    r.cwd = VX_JSON(json::read_json_string_token(c));
    col.seen |= kHasCwd;
  } else if (key_is(k, "model")) {
    r.model = VX_JSON(json::read_json_string_token(c));
    col.seen |= kHasModel;
  } else if (key_is(k, "text")) {
    r.text = VX_JSON(json::read_json_string_token(c));
    col.seen |= kHasText;
  } else if (key_is(k, "effort")) {
    std::string w = VX_JSON(json::read_json_string_token(c));
    r.effort = ai::parse_effort(w);
    if (r.effort == ai::EffortLevel::None) r.effort = ai::EffortLevel::Off;
    col.seen |= kHasEffort;
  } else if (key_is(k, "blocks")) {
    auto b = read_message_blocks(c);
    if (!b) return Fail(b.error());
    r.message.items = std::move(*b);
    col.seen |= kHasBlocks;
  } else if (key_is(k, "items")) {
    auto v = raw_of(c, '[');
    if (!v) return Fail(v.error());
    r.todo_json = std::move(*v);
    col.seen |= kHasItems;
  } else if (key_is(k, "goal")) {
    r.goal = VX_JSON(read_goal_value(c));
    col.seen |= kHasGoal;
  } else if (key_is(k, "schedules")) {
    r.schedules = VX_JSON(read_schedule_list(c));
    col.seen |= kHasSchedules;
  } else if (key_is(k, "commit")) {
    auto v = read_commit(c);
    if (!v) return Fail(v.error());
    r.commit = std::move(*v);
    col.seen |= kHasCommit;
  } else if (key_is(k, "ultra")) {
    auto v = read_ultra(c);
    if (!v) return Fail(v.error());
    r.ultra = std::move(*v);
    col.seen |= kHasUltra;
  } else if (key_is(k, "signed")) {
    r.signature = VX_JSON(read_signature_object(c));
    col.seen |= kHasSigned;
  } else if (key_is(k, "compact")) {
    if (nested) return Fail("nested compact snapshot");
    auto v = read_compact_payload(c);
    if (!v) return Fail(v.error());
    r.compact = std::move(*v);
    col.seen |= kHasCompact;
  } else {
    VX_JSON_VOID(json::json_skip_value(c));
  }
  return {};
}

std::expected<void, std::string> collect_object(JsonCursor& c, Collector& col, bool nested) {
  VX_JSON_VOID(json::json_begin_object(c));
  for (;;) {
    auto k = VX_JSON(json::json_next_key(c));
    if (!k) return {};
    auto r = read_record_key(*k, c, col, nested);
    if (!r) return r;
  }
}

// The slots each kind keeps (see LogRecord).
uint32_t slots_of_kind(RecordKind k) {
  switch (k) {
    case RecordKind::Meta:
      return kHasCwd | kHasModel;
    case RecordKind::Message:
      return kHasRole | kHasBlocks;
    case RecordKind::Summary:
      return kHasText;
    case RecordKind::Compact:
      return kHasCompact;
    case RecordKind::Model:
      return kHasModel | kHasEffort;
    case RecordKind::Todo:
      return kHasItems;
    case RecordKind::Goal:
      return kHasGoal;
    case RecordKind::Schedule:
      return kHasSchedules;
    case RecordKind::Ultra:
      return kHasUltra;
    case RecordKind::Commit:
      return kHasCommit;
    case RecordKind::Signed:
      return kHasSigned;
    case RecordKind::Head:
      return 0;
  }
  return 0;
}

// Empties the slots the line set that its kind does not keep.
void clear_other_slots(LogRecord& r, uint32_t set) {
  if (set & kHasCwd) r.cwd.clear();
  if (set & kHasModel) r.model.clear();
  if (set & kHasText) r.text.clear();
  if (set & kHasEffort) r.effort = ai::EffortLevel::Off;
  if (set & (kHasRole | kHasBlocks)) r.message = ai::Message{};
  if (set & kHasCompact) r.compact.clear();
  if (set & kHasItems) r.todo_json = "[]";
  if (set & kHasGoal) r.goal.reset();
  if (set & kHasSchedules) r.schedules.clear();
  if (set & kHasUltra) r.ultra = UltraState{};
  if (set & kHasCommit) r.commit = CommitRecord{};
  if (set & kHasSigned) r.signature = Signature{};
}

// Sets the record's kind and keeps only the slots of that kind.
std::expected<void, std::string> build_log_record(Collector& col) {
  if (!col.id) return Fail("the session record has no id field");
  if (!col.kind_word) return Fail("the session record has no kind field");
  static constexpr RecordKind kAll[] = {
      RecordKind::Meta,  RecordKind::Message, RecordKind::Summary, RecordKind::Compact,
      RecordKind::Model, RecordKind::Todo,    RecordKind::Goal,    RecordKind::Schedule,
      RecordKind::Ultra, RecordKind::Commit,  RecordKind::Head,    RecordKind::Signed};
  std::optional<RecordKind> kind;
  for (RecordKind k : kAll)
    if (record_kind_word(k) == *col.kind_word) kind = k;
  if (!kind) return Fail(fmt::format("unknown kind of record `{}`", *col.kind_word));
  if (*kind == RecordKind::Compact && !(col.seen & kHasCompact))
    return Fail("missing compact payload");
  col.out.id = *col.id;
  col.r.kind = *kind;
  clear_other_slots(col.r, col.seen & ~slots_of_kind(*kind));
  return {};
}

}  // namespace

std::expected<std::vector<ai::ContentItem>, std::string> read_message_blocks(JsonCursor& c) {
  std::vector<ai::ContentItem> out;
  VX_JSON_VOID(json::json_begin_array(c));
  while (VX_JSON(json::json_next_element(c))) {
    auto b = read_block(c, out.emplace_back());
    if (!b) return Fail(b.error());
  }
  return out;
}

std::expected<std::vector<LogRecord>, std::string> read_compact_payload(JsonCursor& c) {
  std::vector<LogRecord> out;
  VX_JSON_VOID(json::json_begin_array(c));
  size_t j = 0;
  while (VX_JSON(json::json_next_element(c))) {
    ParsedLine entry;
    Collector col(entry);
    auto got = collect_object(c, col, true);
    if (!got) return Fail(got.error());
    auto built = build_log_record(col);
    if (!built) return Fail(built.error());
    const RecordKind k = entry.record.kind;
    uint32_t need = 0;
    size_t slot = 0;  // the only position allowed; SIZE_MAX for messages
    switch (k) {
      case RecordKind::Message:
        need = kHasRole | kHasBlocks;
        slot = SIZE_MAX;
        break;
      case RecordKind::Summary:
        need = kHasText;
        slot = 0;
        break;
      case RecordKind::Todo:
        need = kHasItems;
        slot = 1;
        break;
      case RecordKind::Goal:
        need = kHasGoal;
        slot = 2;
        break;
      case RecordKind::Schedule:
        need = kHasSchedules;
        slot = 3;
        break;
      case RecordKind::Model:
        need = kHasModel | kHasEffort;
        slot = 4;
        break;
      default:
        return Fail("invalid compact entry");
    }
    if ((col.seen & need) != need) return Fail("incomplete compact entry");
    bool placed = slot == SIZE_MAX ? j >= 4 : j == slot;
    if (placed && k == RecordKind::Model && !out.empty() && out.back().kind == RecordKind::Message)
      placed = false;
    if (!placed) return Fail("invalid compact snapshot");
    out.push_back(std::move(entry.record));
    ++j;
  }
  if (out.size() < 4) return Fail("incomplete compact snapshot");
  return out;
}

std::expected<void, std::string> parse_session_line_into(std::string_view line, ParsedLine& out) {
  JsonCursor c(line);
  Collector col(out);
  auto got = collect_object(c, col, false);
  if (!got) return got;
  return build_log_record(col);
}

std::expected<ParsedLine, std::string> parse_session_line(std::string_view line) {
  ParsedLine out;
  auto got = parse_session_line_into(line, out);
  if (!got) return Fail(std::move(got.error()));
  return out;
}

}  // namespace vx::core::session
