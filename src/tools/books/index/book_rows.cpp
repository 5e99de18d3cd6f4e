// The documents and chunks visitors of a book load and the lenient JSON lists they read.
#include "tools/books/index/book_rows.h"

#include "core/books/sqlite_record.h"
#include "json/json.h"
#include "platform/fd_write.h"
#include "platform/text/unicode_space.h"
#include "tools/books/text/tokenize.h"

namespace vx::tools::books {

using core::books::sql_value_integer;
using core::books::sql_value_text;
using core::books::SqlBlob;
using core::books::SqlValue;
using core::books::WalkAnswer;
using core::books::WalkResult;

namespace {

// The chunk texts gathered before they are written.
constexpr size_t kSpillPiece = size_t{1} << 20;

void skip_blanks(json::JsonCursor& c) {
  while (c.pos < c.text.size() && (c.text[c.pos] == ' ' || c.text[c.pos] == '\t' ||
                                   c.text[c.pos] == '\n' || c.text[c.pos] == '\r'))
    ++c.pos;
}

uint64_t content_hash_of(const SqlValue& v) {
  if (const auto* b = std::get_if<SqlBlob>(&v)) {
    uint64_t h = 0;
    for (size_t i = 0; i < b->bytes.size() && i < 8; ++i)
      h = (h << 8) | static_cast<uint8_t>(b->bytes[i]);
    return h;
  }
  return static_cast<uint64_t>(sql_value_integer(v, 0));
}

// Idents are indexed in the normal form the query's exact terms take (lower case, dashes
// unified), so that a query for HashMap finds the ident HashMap.
void split_idents(std::string_view text, std::vector<std::string>& out) {
  size_t start = 0, i = 0;
  while (i < text.size()) {
    if (const size_t n = platform::unicode_space_at(text.substr(i))) {
      if (i > start) out.push_back(normalise_query_text(text.substr(start, i - start)));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (i > start) out.push_back(normalise_query_text(text.substr(start)));
}

}  // namespace

std::vector<std::string> parse_json_string_list(std::string_view text) {
  std::vector<std::string> out;
  json::JsonCursor c(text);
  skip_blanks(c);
  if (c.pos >= text.size() || text[c.pos] != '[') return out;
  ++c.pos;
  while (true) {
    skip_blanks(c);
    if (c.pos >= text.size() || text[c.pos] == ']') return out;
    if (text[c.pos] == ',') {
      ++c.pos;
      skip_blanks(c);
      if (c.pos >= text.size() || text[c.pos] == ']') return out;
    }
    if (text[c.pos] == '"') {
      const size_t at = c.pos;
      if (auto s = json::read_json_string_token(c)) {
        out.push_back(std::move(*s));
        continue;
      }
      // A string whose escapes do not decode takes the next value with it.
      c.pos = at;
      if (!json::json_scan_string(c)) return out;
      skip_blanks(c);
    }
    if (!json::json_skip_value(c)) return out;
  }
}

std::string metadata_source_url(std::string_view metadata) {
  json::JsonCursor c(metadata);
  skip_blanks(c);
  if (c.pos >= metadata.size() || metadata[c.pos] != '{') return {};
  if (!json::json_begin_object(c)) return {};
  while (true) {
    auto key = json::json_next_key(c);
    if (!key || !*key) return {};
    std::string name;
    if (!json::json_decode_string((*key)->text, name)) return {};
    if (name == "source_url") {
      skip_blanks(c);
      if (c.pos >= metadata.size() || metadata[c.pos] != '"') return {};
      auto value = json::read_json_string_token(c);
      return value ? std::move(*value) : std::string();
    }
    if (!json::json_skip_value(c)) return {};
  }
}

WalkResult visit_document_rows(core::books::TableWalk& walk,
                               const core::books::WantedColumns& wanted, size_t header,
                               uint32_t cells, DocumentRows& rows) {
  return core::books::visit_leaf_rows(
      walk, header, cells, wanted, [&](int64_t rowid, std::vector<SqlValue>& v) -> WalkResult {
        if (rows.has_deleted && sql_value_integer(v[4], 0) != 0) return WalkAnswer::GoOn;
        rows.rowid_map[rowid] = static_cast<uint32_t>(rows.documents.size());
        rows.documents.push_back({sql_value_text(v[1]), sql_value_text(v[2]),
                                  metadata_source_url(sql_value_text(v[3]))});
        return WalkAnswer::GoOn;
      });
}

void TextSpill::append(std::string_view text) {
  buffer_ += text;
  size_ += text.size();
  if (buffer_.size() >= kSpillPiece) (void)flush();
}

int TextSpill::flush() {
  if (!error_) error_ = platform::write_all_raw(fd_, buffer_, -1);
  buffer_.clear();
  return error_;
}

WalkResult visit_chunk_rows(core::books::TableWalk& walk, const core::books::WantedColumns& wanted,
                            size_t header, uint32_t cells, ChunkRows& rows) {
  return core::books::visit_leaf_rows(
      walk, header, cells, wanted, [&](int64_t, std::vector<SqlValue>& v) -> WalkResult {
        const auto doc = rows.rowid_map->find(sql_value_integer(v[1], -1));
        if (doc == rows.rowid_map->end()) return WalkAnswer::GoOn;
        if (sql_value_integer(v[14], 1) == 0) return WalkAnswer::GoOn;
        const uint32_t position = rows.chunks;
        // The text is taken from its row rather than copied: a chunk may be megabytes.
        const std::string text = std::holds_alternative<std::string>(v[9])
                                     ? std::move(std::get<std::string>(v[9]))
                                     : sql_value_text(v[9]);
        rows.heading_words.clear();
        rows.idents.clear();
        tokenize_text(sql_value_text(v[7]), false, rows.heading_words);
        lower_book_text(text, rows.lower);
        split_idents(sql_value_text(v[12]), rows.idents);
        // A word's stem is worked out once a book: the body's words are counted in the
        // word index and, through that number, in the stem index.
        uint32_t body_words = 0;
        for_each_lower_word(rows.lower, [&](std::string_view w) {
          ++body_words;
          const uint32_t word = rows.word.id(w);
          rows.word.count(word, false);
          if (word >= rows.stem_of_word.size())
            rows.stem_of_word.resize(word + 1, ChunkRows::kNoStem);
          uint32_t& stem = rows.stem_of_word[word];
          if (stem == ChunkRows::kNoStem) stem = rows.stem.id(stem_term(w));
          rows.stem.count(stem, false);
        });
        for (const auto& h : rows.heading_words) rows.stem.count(rows.stem.id(h), true);
        rows.stem.close_chunk(position);
        rows.word.close_chunk(position);
        BookChunk chunk;
        chunk.stem_terms = body_words + static_cast<uint32_t>(rows.heading_words.size());
        chunk.word_terms = body_words + add_chunk_terms(rows.ident, position, {}, rows.idents);
        chunk.source_id = sql_value_text(v[0]);
        chunk.build_id = sql_value_text(v[2]);
        chunk.section_id = sql_value_text(v[3]);
        chunk.kind = sql_value_text(v[5]);
        const auto path = parse_json_string_list(sql_value_text(v[8]));
        for (size_t i = 0; i < path.size(); ++i)
          chunk.heading_path += (i ? " \u203a " : "") + path[i];
        chunk.document = doc->second;
        chunk.ordinal = sql_value_integer(v[4], 0);
        chunk.char_start = sql_value_integer(v[10], -1);
        chunk.char_end = sql_value_integer(v[11], -1);
        chunk.content_hash = content_hash_of(v[13]);
        for (const auto& flag : parse_json_string_list(sql_value_text(v[6])))
          if (flag == "article") chunk.is_article = true;
        chunk.text_start = rows.text->size();
        chunk.text_len = static_cast<uint32_t>(text.size());
        rows.entry.clear();
        put_chunk_entry(rows.entry, chunk);
        rows.records->append(rows.entry);
        ++rows.chunks;
        rows.text->append(text);
        if (rows.stem.held() + rows.word.held() + rows.ident.held() > rows.term_budget) {
          for (auto [slot, map] :
               {std::pair{size_t{0}, &rows.stem}, {1, &rows.word}, {2, &rows.ident}})
            if (const int err = rows.runs->spill(slot, std::move(*map))) rows.run_error = err;
          // The numbers of words and stems start again with the maps.
          std::vector<uint32_t>().swap(rows.stem_of_word);
          if (rows.run_error) return WalkAnswer::Stop;
        }
        return WalkAnswer::GoOn;
      });
}

void put_chunk_entry(std::string& out, const BookChunk& c) {
  for (const auto* s : {&c.source_id, &c.build_id, &c.section_id, &c.kind, &c.heading_path})
    put_text(out, *s);
  put_leb(out, c.document);
  put_zig(out, c.ordinal);
  put_zig(out, c.char_start);
  put_zig(out, c.char_end);
  put_leb(out, c.content_hash);
  out.push_back(c.is_article ? 1 : 0);
  put_leb(out, c.text_start);
  put_leb(out, c.text_len);
  put_leb(out, c.stem_terms);
  put_leb(out, c.word_terms);
}

}  // namespace vx::tools::books
