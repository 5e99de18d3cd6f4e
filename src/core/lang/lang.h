// Interface language: English or Russian, chosen per process, and the lookup
// that turns an English interface text into the interface language.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/lang/text_pair.h"

namespace vx::core {

// The interface language. Stored as one byte; English until set.
enum class Language : std::uint8_t { English = 0, Russian = 1 };

// Trims white space at both ends, lower-cases ASCII: "english"/"en" give English,
// "russian"/"ru" give Russian; anything else (the empty text too) gives nothing.
[[nodiscard]] std::optional<Language> parse_language(std::string_view text);

// The process-wide interface language. Read by every thread without a lock;
// written only at process start, at run setup and by the settings window.
[[nodiscard]] Language interface_language();
void set_interface_language(Language language);

// The language at process start, from the value of VEXMOOR_LANG (nullopt when
// unset or not valid text): Russian when it parses as Russian, else English.
[[nodiscard]] Language language_at_start(std::optional<std::string_view> vexmoor_lang);

// The language once settings.toml is read: VEXMOOR_LANG when set and parsed,
// else the `language` setting when parsed, else English.
[[nodiscard]] Language language_after_settings(std::optional<std::string_view> vexmoor_lang,
                                               std::optional<Language> language_setting);

// Reads VEXMOOR_LANG from the process environment and sets the interface
// language by language_at_start. Called once at process start.
void init_language_from_environment();

// False while the current thread is inside a KeepEnglish scope.
[[nodiscard]] bool ui_language_applies();

// True when the interface language is Russian and the current thread is not
// inside a KeepEnglish scope: the bool every caller passes to translate().
[[nodiscard]] bool interface_is_russian();

// Text built for a model stays English: within the scope ui_language_applies()
// is false on this thread. Scopes nest; the previous value comes back at the end.
class KeepEnglish {
 public:
  KeepEnglish();
  ~KeepEnglish();
  KeepEnglish(const KeepEnglish&) = delete;
  KeepEnglish& operator=(const KeepEnglish&) = delete;

 private:
  bool saved_;
};

// The main table of interface texts (the second one is in core/lang/ru.h).
[[nodiscard]] std::span<const TextPair> main_text_table();

// The Russian form of `english` when is_russian, else `english` itself; a text
// found in neither table comes back unchanged. The result borrows either the
// argument or an immutable table text; nothing is allocated.
[[nodiscard]] std::string_view translate(bool is_russian, std::string_view english);

// translate(interface_is_russian(), english): the text in this thread's interface language.
[[nodiscard]] std::string_view translate(std::string_view english);

// The search of the second table alone.
[[nodiscard]] std::optional<std::string_view> translate_more(std::string_view english);

// The noun form for a count n, given the English singular and plural, with the
// Russian one / few / many forms. Allocates nothing.
[[nodiscard]] std::string_view count_noun(bool is_russian, std::uint64_t n,
                                          std::string_view singular, std::string_view plural);

// A composed error message translated line by line (translate_error_line) when
// the interface is Russian for this thread; otherwise `text` is handed back
// unchanged and nothing is allocated.
[[nodiscard]] std::string translate_message(std::string text);

// One line of a composed error message with its fixed English heads and phrases
// turned into Russian; a line without any comes back equal.
[[nodiscard]] std::string translate_error_line(std::string_view line);

}  // namespace vx::core
