// Reading of shell command lines for the permission engine: cutting a line into
// its commands, a command into words, and seeing through wrapper words. Nothing
// here touches the disk or runs anything; every operation returns owned text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core::permit {

// The longest line split_command_line reads; a longer one is undecided.
inline constexpr std::size_t kMaxCommandLine = 10000;
// Substitutions nested deeper than this make a line undecided instead of
// costing more work per level.
inline constexpr int kMaxSubstitutionDepth = 32;

// Cuts a command line into its commands (segments), each with its whitespace
// collapsed to single spaces and comments dropped. The commands inside a
// substitution come before the command that holds them. None when the line
// cannot be read with certainty: longer than kMaxCommandLine, an unclosed
// quote, backquote or $(, substitutions nested deeper than
// kMaxSubstitutionDepth, or a here-document with lines after its operator.
[[nodiscard]] std::optional<std::vector<std::string>> split_command_line(std::string_view line);

struct MarkedWord {
  bool has_input_mark = false;
  std::size_t input_mark_at = 0;
  bool has_output_mark = false;
  std::size_t output_mark_at = 0;
  std::string text;
};

// True for the characters after which an unquoted word begins: blanks and
// the operator characters. A '#' at the start of a word begins a comment.
[[nodiscard]] bool is_word_break(char c);
// For a scan of unquoted text byte by byte, word_at being where the next word
// may begin (0 at the start): when a comment begins at `at`, the position of
// the newline that ends it (or the text's size); otherwise `at`, with word_at
// moved past a word break.
[[nodiscard]] std::size_t comment_end(std::string_view text, std::size_t at, std::size_t& word_at);
// True when an unquoted "<<" at this position opens a here-document (not a
// here-string "<<<").
[[nodiscard]] bool opens_here_document(std::string_view text, std::size_t at);

// Words of a command with quotes removed; unquoted < and > are kept and marked.
// Only U+0020 separates words. Never fails.
[[nodiscard]] std::vector<MarkedWord> shell_words_marked(std::string_view text);
[[nodiscard]] std::vector<std::string> shell_words(std::string_view text);

struct RedirectTarget {
  std::string before;  // the text before the output mark ("2" in 2>>log)
  std::string target;  // the text after the run of < and > ("log")
};
[[nodiscard]] std::optional<RedirectTarget> output_redirect_target(const MarkedWord& word);

// True when a redirection target that begins with '&' names a descriptor to
// copy (">&2", ">&-"): only digits or a lone '-' may follow the '&'. Anything
// else ("&/dev/tcp/h/p", "&~/.ssh/x") is a file the shell writes or reads.
[[nodiscard]] bool is_descriptor_copy(std::string_view target);

// Drops the leading words that do not change what runs (command, builtin,
// nohup, time, nice, timeout and, when asked, variable assignments).
[[nodiscard]] std::string_view strip_command_prefix(std::string_view text, bool skip_assignments);

[[nodiscard]] bool is_assignment_word(std::string_view word);

// Whether an option word leaves its value to the next word: one of `letters` last in a
// group of short options ("-n", "-vs"; earlier in the group the rest of the word is the
// value), or one of the long options `names`, or a prefix of one, without "=".
[[nodiscard]] bool value_follows(std::string_view word, std::string_view letters,
                                 std::span<const std::string_view> names);

// The index of the word "--" that ends the options among words[from..], or words.size()
// when none does. A "--" right after an option word that could take it as its value
// ("-L --", "--label --", "-rL --") ends nothing: which options take a value is each
// program's own, so every option without its value attached is taken to, and the words
// after such a "--" stay in the options, where a file an option names is judged.
[[nodiscard]] std::size_t options_end(std::span<const std::string> words, std::size_t from = 0);
// The same for a program whose options that take a value are all known (`letters` and
// `names` as value_follows takes them): only a "--" that one of them takes ends nothing.
[[nodiscard]] std::size_t options_end(std::span<const std::string> words, std::string_view letters,
                                      std::span<const std::string_view> names);
[[nodiscard]] bool has_unquoted_expansion(std::string_view text);

// Pieces between separators (white space and ; & | ( ) < > ` = :), empty ones
// included; the views point into text.
[[nodiscard]] std::vector<std::string_view> shell_token_pieces(std::string_view text);
// The pieces of each word between ; & | ( ), empty ones left out.
[[nodiscard]] std::vector<std::string> word_pieces(const std::vector<std::string>& words);

// Text cut at any white space (ASCII and Unicode) and joined with single spaces.
[[nodiscard]] std::string collapse_whitespace(std::string_view text);

// The directories a `script` transcript file may be written into.
struct TranscriptPlaces {
  std::string project_root;
  std::optional<std::string> temp_dir;
};

struct UnwrappedLine {
  std::vector<std::string> segments;
  bool changed = false;
};

// Segments of the line with `script -c CMD` wrappers replaced by the commands
// they run. None only when the line cannot be split.
[[nodiscard]] std::optional<UnwrappedLine> unwrap_script_wrappers(const TranscriptPlaces& places,
                                                                  std::string_view line,
                                                                  bool check_transcript);

// True when the list holds the word.
[[nodiscard]] bool word_in(std::span<const std::string_view> list, std::string_view word);

// Base name of a command word: after the last / or \, without a final ".exe".
[[nodiscard]] std::string_view command_base_name(std::string_view word);

// True when every segment of the line leaves the shell's state alone: no
// subshell or group, and no command that changes the directory or runs text
// in the current shell (cd, source, eval, exec, ...).
[[nodiscard]] bool keeps_shell_state(std::string_view command_line);

}  // namespace vx::core::permit
