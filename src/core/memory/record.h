// One memory line: the record it reads into, the exact line every writer emits, the words
// of a fact for recall, and the stamp of the project file a fact's source names.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::core::memory {

inline constexpr std::uint8_t kProjectScope = 0;
inline constexpr std::uint8_t kGlobalScope = 1;
// "either, project first", where an operation allows it.
inline constexpr std::uint8_t kEitherScope = 2;

[[nodiscard]] std::string_view scope_name(std::uint8_t scope);

struct SourceStamp {
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

struct MemoryRecord {
  std::string key;
  std::uint32_t revision = 0;
  bool deleted = false;
  std::string text;
  std::string source;
  std::int64_t at = 0;
  std::optional<SourceStamp> stamp;
  // Fields this system does not interpret, as read: `"key":value` joined by commas.
  std::string kept;
};

// Sorted, duplicate-free lower-case words held in one text with their byte spans, and a
// filter of their first three bytes: every match of a query word (equal, or one a prefix of
// the other, both of three characters or more) shares them, so a clear bit rules a word out
// before any search.
struct WordList {
  std::string text;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  std::array<std::uint64_t, 4> heads{};
  [[nodiscard]] std::size_t size() const { return spans.size(); }
  [[nodiscard]] std::string_view operator[](std::size_t i) const {
    return std::string_view(text).substr(spans[i].first, spans[i].second - spans[i].first);
  }
};

struct MemoryFact {
  std::optional<SourceStamp> stamp;
  std::string key;
  std::string text;
  std::string source;
  WordList key_words;
  WordList body_words;  // of the text and the source together
  std::string kept;
  std::int64_t at = 0;
  std::uint32_t revision = 0;
  std::uint8_t scope = kProjectScope;
  bool deleted = false;
};

// The record of one line (without its line feed), or none when the line is unreadable.
[[nodiscard]] std::optional<MemoryRecord> read_memory_record(std::string_view line);
// The line of a record, fields in their fixed order, ended by a line feed.
[[nodiscard]] std::string write_memory_record(const MemoryRecord& record);

// `words`: whether to find the fact's words; only recall and search read them.
[[nodiscard]] MemoryFact fact_from_record(const MemoryRecord& record, std::uint8_t scope,
                                          bool words = true);
// The record that writes the fact again unchanged.
[[nodiscard]] MemoryRecord fact_to_record(const MemoryFact& fact);

// The filter bit of a word of three bytes or more.
[[nodiscard]] inline unsigned word_head_bit(std::string_view word) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(word[i]));
  };
  return ((b(0) | b(1) << 8 | b(2) << 16) * 0x9E3779B1u) >> 24;
}
[[nodiscard]] inline bool may_hold_head(const WordList& list, unsigned bit) {
  return (list.heads[bit >> 6] >> (bit & 63)) & 1;
}

// Runs of Unicode letters and digits of at least three characters, in full lower case.
[[nodiscard]] WordList fact_words(std::initializer_list<std::string_view> texts);

// The project file the source names ("src/x.c:12", "Makefile (rule)"), when it names one
// inside the project: never absolute, never "~", never through "..".
[[nodiscard]] std::optional<std::filesystem::path> source_file_path(
    std::string_view source, const std::filesystem::path& project_root);
// Size and modification time of that file when it is a regular file (a symbolic link at
// the last component is not followed and gives none).
[[nodiscard]] std::optional<SourceStamp> source_file_stamp(
    std::string_view source, const std::filesystem::path& project_root);

// The current facts of a file's text: the last readable line of each key, in the order of
// the keys' first lines. `lines` counts the non-blank lines.
[[nodiscard]] std::vector<MemoryFact> resolve_memory_text(std::string_view text,
                                                          std::uint8_t scope,
                                                          std::size_t* lines = nullptr,
                                                          bool words = true);

}  // namespace vx::core::memory
