// Letters between peer sessions: the file format, the letter id, reading a
// letter file, marking it read, and framing it for the model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vx::core {

// A letter as its file says. `from`, `mode` and `by` are the sender's claims:
// the reader checks them against the sender's live record.
struct Letter {
  std::string id;
  std::string from;
  std::string sid;
  std::string cwd;
  std::string branch;
  std::string to;
  std::string re;
  std::string text;
  uint64_t at = 0;
  bool by_person = false;
  std::string mode;  // "ask", "auto", "yolo"; empty: none
};

// A letter taken from this session's `new/`: the letter, its framed text and
// the path of its file.
struct IncomingLetter {
  Letter letter;
  std::string framed;
  std::filesystem::path path;
};

// Letters older than this when first read go straight to `cur/`.
inline constexpr uint64_t kLetterKeepMs = 86'400'000;

// The FNV-1a hash of the sender's sid, the time, the counter, a clock's
// nanoseconds and the process id, as "m-" and 16 hex digits.
[[nodiscard]] std::string letter_id(std::string_view sid, uint64_t now_ms, uint32_t counter,
                                    uint32_t nanos, uint32_t pid);
// The letter's file text, keys in their fixed order.
[[nodiscard]] std::string letter_json(const Letter& letter);
// None for text that is not a letter (no id or no from, broken JSON).
[[nodiscard]] std::optional<Letter> parse_letter(std::string_view text);

// Moves the file from `new/` into `cur/` under the letter's id, when the id
// is a letter id and no file of that name lies there; errors are ignored.
void mark_letter_read(const IncomingLetter& letter);

// Appends the text to a letter's header line: line breaks and brackets as
// spaces, other controls dropped, at most 200 characters.
void clean_header_text(std::string& out, std::string_view text);
// The letter as the model reads it: who wrote from where and how to answer,
// the text indented, and `tail`. `sender_known`: the sender has a live record
// here; the letter's word that a person typed it is then stated as such, and
// otherwise only as the sender's own claim.
[[nodiscard]] std::string frame_peer_letter(const Letter& letter, std::string_view own_name,
                                            std::string_view tail, bool sender_known = false);

// A framed letter read back: the sender's name (up to a blank, "(", ",", ";"
// or "]") and the body with one two-blank indent taken off each line. None
// when the text is no whole framed letter (its header without " from ", or
// its framing sentence cut short).
struct FramedLetter {
  std::string sender;
  std::string body;
};
[[nodiscard]] std::optional<FramedLetter> read_framed_letter(std::string_view text);

}  // namespace vx::core
