// Interface language: the process-wide choice and the table lookups.
#include "core/lang.h"

#include <atomic>
#include <cstdlib>

namespace vx::core {
namespace {
std::atomic<Language> g_language{Language::English};
thread_local bool t_keep_english = false;
}  // namespace

std::optional<Language> parse_language(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r' || text.front() == '\v' || text.front() == '\f'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r' || text.back() == '\v' || text.back() == '\f'))
    text.remove_suffix(1);
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "english" || lower == "en") return Language::English;
  if (lower == "russian" || lower == "ru") return Language::Russian;
  return std::nullopt;
}

Language interface_language() {
  return g_language.load(std::memory_order_relaxed);
}
void set_interface_language(Language language) {
  g_language.store(language, std::memory_order_relaxed);
}

Language language_at_start(std::optional<std::string_view> vexmoor_lang) {
  if (vexmoor_lang && parse_language(*vexmoor_lang) == Language::Russian) return Language::Russian;
  return Language::English;
}

Language language_after_settings(std::optional<std::string_view> vexmoor_lang,
                                 std::optional<std::string_view> language_setting) {
  if (vexmoor_lang)
    if (auto l = parse_language(*vexmoor_lang)) return *l;
  if (language_setting)
    if (auto l = parse_language(*language_setting)) return *l;
  return Language::English;
}

void init_language_from_environment() {
  const char* v = std::getenv("VEXMOOR_LANG");
  set_interface_language(language_at_start(v ? std::optional<std::string_view>(v) : std::nullopt));
}

bool ui_language_applies() {
  return !t_keep_english;
}
bool interface_is_russian() {
  return interface_language() == Language::Russian && ui_language_applies();
}

KeepEnglish::KeepEnglish() : saved_(t_keep_english) {
  t_keep_english = true;
}
KeepEnglish::~KeepEnglish() {
  t_keep_english = saved_;
}

// Placeholder lookups: English passes through until the tables land.
std::string_view translate(bool, std::string_view english) {
  return english;
}
std::optional<std::string_view> translate_more(std::string_view) {
  return std::nullopt;
}
std::string_view count_noun(bool, std::uint64_t n, std::string_view singular,
                            std::string_view plural) {
  return n == 1 ? singular : plural;
}
std::string translate_message(std::string text) {
  return text;
}
std::string translate_error_line(std::string_view line) {
  return std::string(line);
}

}  // namespace vx::core
