// The session catalogue: appends of stub and full lines, and the refresh that
// lists the directory only when it changed and reads a log only when its size
// differs from the size stored with its line.
#include "core/session/catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "core/session/fileio.h"
#include "core/session/json_steps.h"
#include "core/session/store.h"
#include "core/session/tree.h"
#include "json/json.h"
#include "json/jsonw.h"
#include "platform/text/strings.h"
#include "platform/unique_fd.h"

namespace vx::core::session {

namespace {

uint64_t now_ns() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

uint64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

}  // namespace

std::optional<uint64_t> file_mtime_ns(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  const auto s = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                 static_cast<uint64_t>(st.st_mtim.tv_nsec);
  if (s > UINT64_MAX) return std::nullopt;
  return static_cast<uint64_t>(s);
}

void append_catalog_line(const std::string& dir, std::string_view bytes) {
  if (bytes.empty()) return;
  const std::string path = join_path(dir, "catalog");
  platform::UniqueFd fd(open_cloexec(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600));
  if (!fd) return;
  (void)write_all(fd.get(), bytes);
}

void append_catalog_stub(const std::string& log_path,
                         std::optional<std::pair<uint64_t, uint64_t>> dir_times) {
  std::string_view dir = path_dir(log_path);
  std::string id = session_id_of_path(log_path);
  if (dir.empty() || id.empty()) return;
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_string(json::jsonw_key(w, "id"), id);
  json::jsonw_u64(json::jsonw_key(w, "used"), wall_ms_now());
  if (dir_times) {
    json::jsonw_key(w, "dir");
    json::jsonw_begin_array(w);
    json::jsonw_u64(w, dir_times->first);
    json::jsonw_u64(w, dir_times->second);
    json::jsonw_end_array(w);
  }
  json::jsonw_end_object(w);
  w.buf.push_back('\n');
  append_catalog_line(std::string(dir), w.buf);
}

void write_catalog_entry(uint64_t size, uint64_t used, const CatalogEntry& e, std::string& out) {
  json::JsonWriter w;
  std::swap(w.buf, out);
  json::jsonw_begin_object(w);
  json::jsonw_string(json::jsonw_key(w, "id"), e.id);
  json::jsonw_u64(json::jsonw_key(w, "size"), size);
  json::jsonw_u64(json::jsonw_key(w, "used"), used);
  json::jsonw_u64(json::jsonw_key(w, "records"), e.records);
  json::jsonw_string_lossy(json::jsonw_key(w, "title"), e.title);
  json::jsonw_u64(json::jsonw_key(w, "requests"), e.requests);
  json::jsonw_bool(json::jsonw_key(w, "summarized"), e.summarized);
  json::jsonw_string_lossy(json::jsonw_key(w, "asked"), e.asked);
  json::jsonw_string_lossy(json::jsonw_key(w, "answered"), e.answered);
  json::jsonw_string_lossy(json::jsonw_key(w, "model"), e.model);
  json::jsonw_u64(json::jsonw_key(w, "last"), e.last);
  json::jsonw_end_object(w);
  w.buf.push_back('\n');
  std::swap(w.buf, out);
}

namespace {

bool is_text_block(const ai::ContentItem& b) {
  return b.kind == ai::ItemKind::Text || b.kind == ai::ItemKind::Server;
}

std::string joined_texts(const ai::Message& m) {
  std::string out;
  for (const auto& b : m.items) {
    if (!is_text_block(b)) continue;
    if (!out.empty()) out.push_back(' ');
    out += b.text;
  }
  return out;
}

std::string title_of(const SessionTree& tree, int fd) {
  std::string buf;
  std::optional<std::string> fallback;
  const std::vector<LogIndexEntry>& first = tree.first_entries();
  const size_t n = std::min<size_t>(kIndexHeadEntries, first.size());
  for (size_t i = 0; i < n; ++i) {
    const auto& e = first[i];
    const bool wanted = e.kind == kKindUserMessage || e.kind == kKindSummary ||
                        e.kind == kKindCompact || (e.kind == kKindAssistant && fallback);
    if (!wanted) continue;
    auto rec = read_record_at(fd, e.offset, e.length, buf);
    if (!rec) continue;
    LogRecord& r = rec->record;
    std::string text;
    if (r.kind == RecordKind::Message && r.message.role == ai::Role::User) {
      auto [t, labels_only] = request_display_text(r.message.items);
      if (labels_only) {
        if (!fallback && !t.empty()) fallback = std::move(t);
        continue;
      }
      text = std::move(t);
    } else if (r.kind == RecordKind::Message) {
      // An answer's marker lines are the session's: the title is what a person reads.
      text = joined_texts(r.message);
      text.erase(0, text.size() - past_marker_lines(text).size());
    } else if (r.kind == RecordKind::Summary) {
      text = std::move(r.text);
    } else if (r.kind == RecordKind::Compact && !r.compact.empty() &&
               r.compact[0].kind == RecordKind::Summary) {
      text = std::move(r.compact[0].text);
    }
    if (!platform::is_blank(text)) return one_line_excerpt(text, 52);
  }
  return fallback ? one_line_excerpt(*fallback, 52) : std::string();
}

bool counts_as_request(const LogRecord& r) {
  if (r.kind != RecordKind::Message || r.message.role != ai::Role::User) return false;
  return std::none_of(r.message.items.begin(), r.message.items.end(),
                      [](const ai::ContentItem& b) { return b.kind == ai::ItemKind::ToolResult; });
}

// A user message the person wrote: no tool results, and words of theirs
// or an attachment once the harness's frames are left out.
bool is_persons_request(const LogRecord& r) {
  return counts_as_request(r) && persons_display_text(r.message.items).has_value();
}

// The writer's note on a long record, when it holds one.
const LongRecordNote* long_record_note(const std::vector<LongRecordNote>* notes, uint32_t id) {
  if (notes == nullptr) return nullptr;
  auto it = std::lower_bound(notes->begin(), notes->end(), id,
                             [](const LongRecordNote& n, uint32_t v) { return n.id < v; });
  return it != notes->end() && it->id == id ? &*it : nullptr;
}

// The newest exchange of the branch ending at the last record; false when a
// record it needed could not be read. A long record the writer noted is not
// read back: its note holds what is needed.
bool last_exchange(const SessionTree& tree, int fd, const std::vector<LongRecordNote>* notes,
                   CatalogEntry& e) {
  std::string buf;
  const auto& last = tree.entries.back();
  if (const LongRecordNote* n = long_record_note(notes, last.id)) {
    e.last = n->time;
  } else {
    auto rec = read_record_at(fd, last.offset, last.length, buf);
    if (!rec) return false;
    e.last = rec->time;
  }
  SessionPreview pv;
  for (const auto& be : branch_entries_to(tree.entries, last.id)) {
    if (be.kind == kKindMeta) break;
    if (be.kind == kKindSummary) {
      e.summarized = true;
      break;
    }
    // Every user message without tool results counts as a request; what was
    // asked is the newest one holding the person's own words, not a frame
    // the harness sent in their place (an ultra nudge, a schedule's prompt).
    if (be.kind == kKindUserMessage) ++e.requests;
    const bool want = (be.kind == kKindUserMessage && !pv.asked) ||
                      (be.kind == kKindAssistant && !pv.answered) ||
                      (be.kind == kKindModel && !pv.model) || be.kind == kKindCompact;
    if (!want) continue;
    const LongRecordNote* note = long_record_note(notes, be.id);
    if (note && (be.kind == kKindUserMessage || be.kind == kKindAssistant)) {
      note_message_excerpt(be.kind == kKindUserMessage ? ai::Role::User : ai::Role::Assistant,
                           note->excerpt, pv);
      continue;
    }
    auto r = read_record_at(fd, be.offset, be.length, buf);
    if (!r) return false;
    if (be.kind == kKindUserMessage && !is_persons_request(r->record)) continue;
    if (be.kind == kKindCompact) {
      e.summarized = true;
      for (auto it = r->record.compact.rbegin(); it != r->record.compact.rend(); ++it) {
        if (counts_as_request(*it)) ++e.requests;
        const bool user = it->kind == RecordKind::Message && it->message.role == ai::Role::User;
        if (user && !is_persons_request(*it)) continue;
        note_record_preview(std::move(*it), pv);
      }
      break;
    }
    note_record_preview(std::move(r->record), pv);
  }
  if (!pv.model || pv.model->empty()) {
    for (const auto& te : tree.first_entries()) {
      if (te.parent != 0) continue;
      auto r = read_record_at(fd, te.offset, te.length, buf);
      if (!r) return false;
      if (r->record.kind == RecordKind::Meta) pv.model = std::move(r->record.model);
      break;
    }
  }
  e.asked = pv.asked.value_or("");
  e.answered = pv.answered.value_or("");
  e.model = pv.model.value_or("");
  return true;
}

}  // namespace

std::optional<std::pair<uint64_t, CatalogEntry>> summarize_log(
    const std::string& log_path, const std::vector<LogIndexEntry>* entries,
    const std::vector<LongRecordNote>* long_records, const IndexHead* start) {
  CatalogEntry e;
  e.id = session_id_of_path(log_path);
  if (e.id.empty()) return std::nullopt;
  struct stat st;
  if (::stat(log_path.c_str(), &st) != 0) return std::nullopt;
  e.path = log_path;
  e.used = mtime_ms(st);
  std::expected<SessionTree, SessionError> tree =
      entries ? SessionTree{log_path, *entries, start ? *start : IndexHead{}}
              : open_session_tree(log_path);
  if (!tree) return std::nullopt;
  e.records = tree->records();
  if (!tree->entries.empty()) {
    platform::UniqueFd fd(open_cloexec(log_path.c_str(), O_RDONLY));
    if (fd) e.title = title_of(*tree, fd.get());
    if (!fd || !last_exchange(*tree, fd.get(), long_records, e)) {
      e.asked.clear();
      e.answered.clear();
      e.model.clear();
      e.requests = 0;
      e.last = 0;
      e.summarized = false;
    }
  }
  return std::make_pair(static_cast<uint64_t>(st.st_size), std::move(e));
}

void update_catalog_entry(const std::string& log_path, uint64_t used_ms,
                          const std::vector<LogIndexEntry>* entries,
                          const std::vector<LongRecordNote>* long_records, const IndexHead* start) {
  std::string_view dir = path_dir(log_path);
  auto sum = summarize_log(log_path, entries, long_records, start);
  if (!sum || dir.empty()) return;
  std::string line;
  write_catalog_entry(sum->first, std::max(used_ms, sum->second.used), sum->second, line);
  append_catalog_line(std::string(dir), line);
}

namespace {

struct Slot {
  // State: none, a stored line [begin, end) of the file text, or parsed.
  bool stored = false;
  size_t begin = 0, end = 0;
  std::optional<CatalogEntry> parsed;
  uint64_t size = 0;
  uint64_t used = 0;
};

std::optional<uint64_t> read_count(json::JsonCursor& c) {
  auto v = json::json_read_i64(c);
  if (!v || *v < 0) return std::nullopt;
  return static_cast<uint64_t>(*v);
}

struct QuickLine {
  std::optional<std::string_view> id;
  std::optional<std::pair<uint64_t, uint64_t>> dir;
  std::optional<uint64_t> size, used, listed;
};

std::optional<QuickLine> quick_parse(std::string_view line) {
  json::JsonCursor c(line);
  if (!json::json_begin_object(c)) return std::nullopt;
  QuickLine q;
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k) return std::nullopt;
    if (!*k) break;
    const auto& key = **k;
    if (key_is(key, "id")) {
      auto s = json::json_read_string(c);
      if (!s || s->has_escapes || !is_valid_utf8(s->text)) return std::nullopt;
      q.id = s->text;
    } else if (key_is(key, "dir")) {
      if (!json::json_begin_array(c)) return std::nullopt;
      std::vector<uint64_t> v;
      for (;;) {
        auto more = json::json_next_element(c);
        if (!more) return std::nullopt;
        if (!*more) break;
        auto n = read_count(c);
        if (!n) return std::nullopt;
        v.push_back(*n);
      }
      if (v.size() != 2) return std::nullopt;
      q.dir = std::make_pair(v[0], v[1]);
    } else if (key_is(key, "size") || key_is(key, "used") || key_is(key, "listed")) {
      auto n = read_count(c);
      if (!n) return std::nullopt;
      (key_is(key, "size") ? q.size : key_is(key, "used") ? q.used : q.listed) = *n;
      if (key_is(key, "used") && q.id && q.size) break;
    } else if (!json::json_skip_value(c)) {
      return std::nullopt;
    }
  }
  return q;
}

std::optional<CatalogEntry> parse_catalog_line(std::string_view line, const std::string& id,
                                               const std::string& dir) {
  json::JsonCursor c(line);
  if (!json::json_begin_object(c)) return std::nullopt;
  CatalogEntry e;
  e.id = id;
  e.path = join_path(dir, id + ".jsonl");
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k) return std::nullopt;
    if (!*k) break;
    const auto& key = **k;
    uint64_t* count = key_is(key, "used")       ? &e.used
                      : key_is(key, "last")     ? &e.last
                      : key_is(key, "records")  ? &e.records
                      : key_is(key, "requests") ? &e.requests
                                                : nullptr;
    std::string* text = key_is(key, "title")      ? &e.title
                        : key_is(key, "asked")    ? &e.asked
                        : key_is(key, "answered") ? &e.answered
                        : key_is(key, "model")    ? &e.model
                                                  : nullptr;
    if (count) {
      auto n = read_count(c);
      if (!n) return std::nullopt;
      *count = *n;
    } else if (text || key_is(key, "id")) {
      auto s = json::read_json_string_token(c);
      if (!s) return std::nullopt;
      if (text) *text = std::move(*s);
    } else if (key_is(key, "summarized")) {
      auto b = json::json_read_bool(c);
      if (!b) return std::nullopt;
      e.summarized = *b;
    } else if (!json::json_skip_value(c)) {
      return std::nullopt;
    }
  }
  return e;
}

}  // namespace

std::vector<CatalogEntry> refresh_catalog(const std::string& dir, size_t limit,
                                          bool include_empty) {
  const std::string cat_path = join_path(dir, "catalog");
  const std::string text = read_whole_file(cat_path).value_or(std::string());
  std::map<std::string, Slot> slots;
  auto slot_for = [&](const std::string& id) -> Slot& { return slots[id]; };
  std::optional<uint64_t> listing;
  size_t lines = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + pos, nl - pos);
    const size_t begin = pos;
    pos = nl + 1;
    if (line.empty()) continue;
    ++lines;
    auto q = quick_parse(line);
    if (!q) continue;
    if (q->listed) listing = *q->listed;
    if (listing && q->dir && *listing == q->dir->first) listing = q->dir->second;
    if (q->id) {
      Slot& s = slot_for(std::string(*q->id));
      s.used = std::max(s.used, q->used.value_or(0));
      if (q->size) {
        s.stored = true;
        s.parsed.reset();
        s.begin = begin;
        s.end = begin + line.size();
        s.size = *q->size;
      }
    }
  }

  std::string pending;
  const auto dir_mtime = file_mtime_ns(dir);
  if (!dir_mtime || !listing || *listing != *dir_mtime) {
    std::vector<std::string> ids;
    for (const auto& p : list_session_logs(dir)) {
      std::string id = session_id_of_path(p);
      if (!id.empty()) ids.push_back(std::move(id));
    }
    std::erase_if(slots, [&](const auto& kv) {
      return std::find(ids.begin(), ids.end(), kv.first) == ids.end();
    });
    for (const auto& id : ids) slot_for(id);
    if (dir_mtime && now_ns() >= *dir_mtime + 50'000'000) {
      json::JsonWriter w;
      json::jsonw_begin_object(w);
      json::jsonw_u64(json::jsonw_key(w, "listed"), *dir_mtime);
      json::jsonw_end_object(w);
      pending += w.buf;
      pending.push_back('\n');
      listing = *dir_mtime;
    }
  }

  auto summarize_into = [&](const std::string& id, Slot& s) -> bool {
    auto sum = summarize_log(join_path(dir, id + ".jsonl"));
    if (!sum) return false;
    s.used = std::max(s.used, sum->second.used);
    sum->second.used = s.used;
    write_catalog_entry(sum->first, s.used, sum->second, pending);
    s.stored = false;
    s.parsed = std::move(sum->second);
    s.size = sum->first;
    return true;
  };
  for (auto it = slots.begin(); it != slots.end();) {
    if (!it->second.stored && !it->second.parsed && !summarize_into(it->first, it->second)) {
      it = slots.erase(it);
    } else {
      ++it;
    }
  }

  std::vector<std::pair<const std::string*, Slot*>> order;
  for (auto& [id, s] : slots) order.emplace_back(&id, &s);
  auto by_use = [](const auto& a, const auto& b) {
    if (a.second->used != b.second->used) return a.second->used > b.second->used;
    return *a.first > *b.first;
  };
  std::sort(order.begin(), order.end(), by_use);

  std::vector<CatalogEntry> out;
  for (auto& [id, s] : order) {
    if (out.size() >= limit) break;
    struct stat st;
    const std::string path = join_path(dir, *id + ".jsonl");
    if (::stat(path.c_str(), &st) != 0) continue;
    std::optional<CatalogEntry> row;
    if (static_cast<uint64_t>(st.st_size) == s->size) {
      if (s->parsed) {
        row = s->parsed;
      } else if (s->stored) {
        row = parse_catalog_line(std::string_view(text).substr(s->begin, s->end - s->begin), *id,
                                 dir);
      }
    }
    if (!row) {
      if (!summarize_into(*id, *s)) continue;
      row = s->parsed;
    }
    row->used = s->used;
    if (include_empty || row->records != 0) out.push_back(std::move(*row));
  }
  std::sort(out.begin(), out.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
    if (a.used != b.used) return a.used > b.used;
    return a.id > b.id;
  });
  append_catalog_line(dir, pending);

  if (lines > 2 * slots.size() + 64) {
    std::string whole;
    if (listing) {
      json::JsonWriter w;
      json::jsonw_begin_object(w);
      json::jsonw_u64(json::jsonw_key(w, "listed"), *listing);
      json::jsonw_end_object(w);
      whole = w.buf + "\n";
    }
    for (auto& [id, s] : order) {
      std::optional<CatalogEntry> row = s->parsed;
      if (!row && s->stored)
        row = parse_catalog_line(std::string_view(text).substr(s->begin, s->end - s->begin), *id,
                                 dir);
      if (row) write_catalog_entry(s->size, s->used, *row, whole);
    }
    const std::string tmp = join_path(dir, "catalog." + std::to_string(::getpid()));
    platform::UniqueFd fd(open_cloexec(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    bool ok = fd && write_all(fd.get(), whole).has_value();
    fd.reset();
    ok = ok && ::rename(tmp.c_str(), cat_path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
  }
  return out;
}

std::optional<std::string> most_recent_session(const std::string& dir) {
  auto entries = refresh_catalog(dir, 1, true);
  if (entries.empty()) return std::nullopt;
  return entries[0].path;
}

}  // namespace vx::core::session
