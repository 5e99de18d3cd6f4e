// Tidying the allow lists of the permissions files.
#include "core/permit/tidy.h"

#include <algorithm>
#include <filesystem>

#include "core/permit/matching.h"
#include "core/permit/rule_write.h"
#include "core/permit/rules.h"
#include "platform/files.h"
#include "platform/text/utf8.h"

namespace vx::core::permit {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// bash(sleep N) and bash(sleep N *) become bash(sleep *).
std::string normalise_sleep(const std::string& item) {
  constexpr std::string_view head = "bash(sleep ";
  std::string_view s = item;
  if (!s.starts_with(head) || !s.ends_with(")")) return item;
  s = s.substr(head.size(), s.size() - head.size() - 1);
  if (s.ends_with(" *")) s.remove_suffix(2);
  return all_digits(s) ? std::string("bash(sleep *)") : item;
}

bool canonical_ssh(std::string_view pattern) {
  auto p = parse_ssh_command(pattern);
  return p && p->prefix + " *" == pattern;
}

bool covers(const PermissionRule& q, const PermissionRule& r) {
  if (canonical_ssh(q.pattern)) return false;
  if (rule_is_broad(q) && !rule_is_broad(r)) return false;
  return q.pattern != r.pattern && glob_covers(q.pattern, r.pattern);
}

struct AllowSpan {
  std::size_t open = 0;   // the '['
  std::size_t close = 0;  // the ']'
  std::vector<std::string> items;
};

std::optional<AllowSpan> find_allow_list(std::string_view text,
                                         const std::optional<std::string>& project) {
  bool in_wanted = !project;
  for (const auto& item : read_rule_file_items(text)) {
    if (item.kind == RuleFileItem::Kind::Header) {
      in_wanted = project && item.project && *item.project == *project;
      continue;
    }
    if (in_wanted && item.kind == RuleFileItem::Kind::Key && item.key == "allow" &&
        item.is_array) {
      return AllowSpan{item.array_open, item.array_close, item.items};
    }
  }
  return std::nullopt;
}

bool has_comment_line(std::string_view span) {
  std::size_t at = 0;
  while (at < span.size()) {
    std::size_t end = span.find('\n', at);
    if (end == std::string_view::npos) end = span.size();
    std::string_view line = span.substr(at, end - at);
    const std::size_t first = line.find_first_not_of(" \t\r[");
    if (first != std::string_view::npos && line[first] == '#') return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

bool glob_covers(std::string_view wide, std::string_view narrow) {
  if (star_match(wide, narrow)) return true;
  return wide.ends_with(" *") && star_match(wide.substr(0, wide.size() - 2), narrow);
}

std::vector<std::string> tidy_allow_list(const std::vector<std::string>& items,
                                         RuleScope scope) {
  std::vector<std::string> unique;
  for (const auto& item : items) {
    std::string n = normalise_sleep(item);
    if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(std::move(n));
  }
  std::vector<std::optional<PermissionRule>> rules;
  for (const auto& item : unique) {
    auto rule = parse_permission_rule(item, scope);
    if (rule && rule->tool != "bash") rule.reset();
    rules.push_back(std::move(rule));
  }
  // Two rules may cover each other (git * and git **): a rule goes only when
  // a rule that stays covers it, so one of such a pair always stays.
  std::vector<bool> kept(unique.size(), true);
  for (std::size_t r = 0; r < unique.size(); ++r) {
    if (!rules[r] || canonical_ssh(rules[r]->pattern)) continue;
    for (std::size_t q = 0; q < unique.size(); ++q) {
      if (q == r || !kept[q] || !rules[q]) continue;
      if (covers(*rules[q], *rules[r])) {
        kept[r] = false;
        break;
      }
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < unique.size(); ++i) {
    if (kept[i]) out.push_back(std::move(unique[i]));
  }
  return out;
}

std::string tidy_rule_file(const TidyFile& file, bool apply) {
  const std::string label(file.label);
  const std::string nothing = label + ": nothing to tidy\n";
  std::error_code ec;
  (void)std::filesystem::status(file.path, ec);
  if (ec || !std::filesystem::exists(file.path, ec)) return nothing;
  std::optional<platform::FileLock> lock;
  if (apply) {
    auto taken = lock_rule_file(file.path, file.lock_wait);
    if (!taken) return label + ": not changed: " + taken.error().message + "\n";
    lock = std::move(*taken);
  }
  std::string text;
  if (auto read = platform::read_file_text(file.path, kRuleFileBytes)) {
    text = std::move(*read);
  } else if (read.error().sys_errno != ENOENT) {
    return label + ": not changed: " + read.error().message + "\n";
  }
  if (!platform::utf8_is_valid(text)) {
    return label + ": not changed: the file is not UTF-8 text\n";
  }
  const auto span = find_allow_list(text, file.project);
  if (!span || span->items.empty()) return nothing;
  const std::string_view inside =
      std::string_view(text).substr(span->open, span->close - span->open);
  if (has_comment_line(inside)) return nothing;
  const std::vector<std::string> tidy = tidy_allow_list(span->items, file.scope);
  if (tidy == span->items) return nothing;

  std::string list = "[";
  if (inside.find('\n') != std::string_view::npos) {
    list += '\n';
    for (const auto& item : tidy) list += "  " + toml_quote(item) + ",\n";
  } else {
    for (std::size_t i = 0; i < tidy.size(); ++i) {
      if (i) list += ", ";
      list += toml_quote(tidy[i]);
    }
  }
  const std::string rewritten = text.substr(0, span->open) + list + text.substr(span->close);
  if (apply) {
    auto w = platform::write_atomically(file.path, rewritten, false);
    if (!w) return label + ": not changed: " + w.error().message + "\n";
  }
  std::string block = label + (apply ? ": written\n" : ": proposed\n");
  for (const auto& item : span->items) {
    if (std::find(tidy.begin(), tidy.end(), item) == tidy.end()) block += "  - " + item + "\n";
  }
  for (const auto& item : tidy) {
    if (std::find(span->items.begin(), span->items.end(), item) == span->items.end()) {
      block += "  + " + item + "\n";
    }
  }
  return block;
}

}  // namespace vx::core::permit
