// Reading is strict about the fields this system owns and keeps every other field byte for
// byte, so that a line written by a newer or older program survives a rewrite.
#include "core/memory/record.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "core/accounts/auth.h"
#include "json/json.h"
#include "json/jsonw.h"
#include "platform/text/unicode_props.h"
#include "platform/text/utf8.h"

namespace vx::core::memory {
namespace {

using json::JsonCursor;

std::optional<std::string> read_owned_string(JsonCursor& c) {
  auto token = json::json_read_string(c);
  if (!token) return std::nullopt;
  std::string out;
  if (!token->has_escapes) {
    out.assign(token->text);
  } else if (!json::json_decode_string_strict(token->text, out)) {
    return std::nullopt;
  }
  if (!platform::utf8_is_valid(out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> read_non_negative(JsonCursor& c) {
  auto v = json::json_read_i64(c);
  if (!v || *v < 0) return std::nullopt;
  return *v;
}

bool is_blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f'; });
}

}  // namespace

std::string_view scope_name(std::uint8_t scope) {
  return scope == kGlobalScope ? "global" : "project";
}

std::optional<MemoryRecord> read_memory_record(std::string_view line) {
  std::size_t start = line.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || line[start] != '{') return std::nullopt;
  JsonCursor c(line);
  c.pos = start;
  if (!json::json_begin_object(c)) return std::nullopt;
  MemoryRecord r;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> mtime;
  bool stamp_dropped = false;
  for (;;) {
    auto next = json::json_next_key(c);
    if (!next) return std::nullopt;
    if (!*next) break;
    std::string_view key = (*next)->text;
    if (key == "k" || key == "t" || key == "s") {
      auto value = read_owned_string(c);
      if (!value) return std::nullopt;
      (key == "k" ? r.key : key == "t" ? r.text : r.source) = std::move(*value);
    } else if (key == "r") {
      auto v = read_non_negative(c);
      if (!v || *v > 0xFFFFFFFFLL) return std::nullopt;
      r.revision = static_cast<std::uint32_t>(*v);
    } else if (key == "x") {
      auto v = read_non_negative(c);
      if (!v) return std::nullopt;
      r.deleted = *v != 0;
    } else if (key == "at") {
      auto v = read_non_negative(c);
      if (!v) return std::nullopt;
      r.at = *v;
    } else if (key == "sz" || key == "mt") {
      auto v = json::json_read_i64(c);
      if (!v) return std::nullopt;
      if (*v < 0) stamp_dropped = true;
      (key == "sz" ? size : mtime) = *v;
    } else if (!core::copy_json_field_raw(r.kept, **next, c)) {
      return std::nullopt;
    }
  }
  if (r.key.empty()) return std::nullopt;
  if (size && mtime && !stamp_dropped) r.stamp = SourceStamp{*size, *mtime};
  return r;
}

std::string write_memory_record(const MemoryRecord& record) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "k");
  json::jsonw_string(w, record.key);
  json::jsonw_key(w, "r");
  json::jsonw_u64(w, record.revision);
  if (record.deleted) {
    json::jsonw_key(w, "x");
    json::jsonw_u64(w, 1);
  } else {
    json::jsonw_key(w, "t");
    json::jsonw_string(w, record.text);
    json::jsonw_key(w, "s");
    json::jsonw_string(w, record.source);
  }
  json::jsonw_key(w, "at");
  json::jsonw_i64(w, std::max<std::int64_t>(record.at, 0));
  if (record.stamp && !record.deleted) {
    json::jsonw_key(w, "sz");
    json::jsonw_i64(w, record.stamp->size);
    json::jsonw_key(w, "mt");
    json::jsonw_i64(w, record.stamp->mtime_ms);
  }
  std::string line = std::move(w.buf);
  if (!record.kept.empty() && !record.deleted) {
    line += ',';
    line += record.kept;
  }
  line += "}\n";
  return line;
}

WordList fact_words(std::initializer_list<std::string_view> texts) {
  std::vector<std::string> words;
  for (std::string_view text : texts) {
    std::string word;
    std::size_t chars = 0;
    auto finish = [&] {
      if (chars >= 3) words.push_back(word);
      word.clear();
      chars = 0;
    };
    for (std::size_t i = 0; i < text.size();) {
      auto b = static_cast<unsigned char>(text[i]);
      char32_t ch = b < 0x80 ? (++i, static_cast<char32_t>(b)) : platform::decode_utf8_lenient(text, i);
      if (!platform::is_alphabetic(ch) && !platform::is_numeric(ch)) {
        finish();
        continue;
      }
      std::size_t before = word.size();
      platform::append_full_lower(word, ch);
      for (std::size_t j = before; j < word.size(); ++j) {
        if ((static_cast<unsigned char>(word[j]) & 0xC0) != 0x80) ++chars;
      }
    }
    finish();
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  WordList list;
  for (const auto& w : words) {
    auto from = static_cast<std::uint32_t>(list.text.size());
    list.text += w;
    list.spans.emplace_back(from, static_cast<std::uint32_t>(list.text.size()));
    unsigned bit = word_head_bit(w);
    list.heads[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  return list;
}

MemoryFact fact_from_record(const MemoryRecord& record, std::uint8_t scope, bool words) {
  MemoryFact f;
  f.key = record.key;
  f.revision = record.revision;
  f.at = record.at;
  f.scope = scope;
  f.deleted = record.deleted;
  if (!record.deleted) {
    f.text = record.text;
    f.source = record.source;
    f.stamp = record.stamp;
    f.kept = record.kept;
    if (words) {
      f.key_words = fact_words({record.key});
      f.body_words = fact_words({record.text, record.source});
    }
  }
  return f;
}

MemoryRecord fact_to_record(const MemoryFact& fact) {
  MemoryRecord r;
  r.key = fact.key;
  r.revision = fact.revision;
  r.deleted = fact.deleted;
  r.text = fact.text;
  r.source = fact.source;
  r.at = fact.at;
  r.stamp = fact.stamp;
  r.kept = fact.kept;
  return r;
}

std::optional<std::filesystem::path> source_file_path(std::string_view source,
                                                      const std::filesystem::path& project_root) {
  std::string_view name = source.substr(0, source.find_first_of(" #(,:;"));
  if (name.empty() || name.front() == '~' || name.front() == '/') return std::nullopt;
  std::filesystem::path relative{std::string(name)};
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  return project_root / relative;
}

std::optional<SourceStamp> source_file_stamp(std::string_view source,
                                             const std::filesystem::path& project_root) {
  auto path = source_file_path(source, project_root);
  if (!path) return std::nullopt;
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return SourceStamp{static_cast<std::int64_t>(st.st_size), std::max<std::int64_t>(ms, 0)};
}

std::vector<MemoryFact> resolve_memory_text(std::string_view text, std::uint8_t scope,
                                            std::size_t* lines, bool words) {
  std::vector<MemoryFact> facts;
  std::unordered_map<std::string, std::size_t> at;
  std::size_t counted = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (is_blank_line(line)) continue;
    ++counted;
    auto record = read_memory_record(line);
    if (!record) continue;
    auto [it, added] = at.try_emplace(record->key, facts.size());
    if (added) {
      facts.push_back(fact_from_record(*record, scope, words));
    } else {
      facts[it->second] = fact_from_record(*record, scope, words);
    }
  }
  if (lines != nullptr) *lines = counted;
  return facts;
}

}  // namespace vx::core::memory
