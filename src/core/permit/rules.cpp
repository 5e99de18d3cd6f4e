// The person's rule files and their loading.
#include "core/permit/rules.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/permit/matching.h"
#include "core/permit/path_text.h"
#include "core/permit/shell.h"
#include "core/permit/checker/side_model.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::permit {
namespace {

constexpr std::string_view kDomains[] = {"exfiltration", "oversight", "boundary", "destruction",
                                         "history",      "security",  "trust",    "scope"};

// The tools a rule can name; a rule for any other name matches no call.
constexpr std::string_view kKnownTools[] = {
    "bash",         "job_start",    "job_output",    "job_stop",   "read",        "write",
    "edit",         "outline",      "grep",          "find",       "mcp",         "mcp_call",
    "mcp_tools",    "task",         "web_fetch",     "web_search", "todo",        "symbol",
    "question",     "book_read",    "book_search",   "cron_list",  "cron_delete", "cron_create",
    "send_message", "memory_write", "memory_search", "list_agents"};

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  std::vector<RuleFileItem> run() {
    std::vector<RuleFileItem> out;
    while (true) {
      skip_blank_and_comments();
      if (pos_ >= t_.size()) break;
      RuleFileItem item;
      item.start = pos_;
      item.line = line_at(pos_);
      if (t_[pos_] == '[') {
        item.kind = RuleFileItem::Kind::Header;
        item.project = header();
        pos_ = line_end(pos_);
      } else if (!key_line(item)) {
        item = RuleFileItem{};
        item.kind = RuleFileItem::Kind::Unparsed;
        item.start = start_of_failed_;
        item.line = line_at(start_of_failed_);
        pos_ = line_end(std::max(pos_, start_of_failed_));
      } else {
        pos_ = line_end(pos_);
      }
      item.end = pos_;
      out.push_back(std::move(item));
    }
    return out;
  }

 private:
  std::size_t line_at(std::size_t p) {
    while (counted_ < p) {
      if (t_[counted_] == '\n') ++lines_;
      ++counted_;
    }
    return lines_ + 1;
  }

  std::size_t line_end(std::size_t p) const {
    auto nl = t_.find('\n', p);
    return nl == std::string_view::npos ? t_.size() : nl + 1;
  }

  void skip_blank_and_comments() {
    while (pos_ < t_.size()) {
      char c = t_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++pos_;
      } else if (c == '#') {
        pos_ = line_end(pos_);
      } else {
        break;
      }
    }
  }

  void skip_spaces() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t')) ++pos_;
  }

  std::optional<std::string> header() {
    std::size_t save = pos_;
    ++pos_;
    skip_spaces();
    std::optional<std::string> path;
    if (t_.substr(pos_).starts_with("project")) {
      pos_ += 7;
      skip_spaces();
      if (pos_ < t_.size() && t_[pos_] == '.') {
        ++pos_;
        skip_spaces();
        auto s = string_value();
        if (s) {
          skip_spaces();
          if (pos_ < t_.size() && t_[pos_] == ']') path = std::move(*s);
        }
      }
    }
    pos_ = save;
    return path;
  }

  static void append_utf8(std::string& out, char32_t cp) {
    char buf[4];
    std::size_t n = platform::encode_utf8(cp, buf);
    out.append(buf, n);
  }

  std::optional<std::string> string_value() {
    if (pos_ >= t_.size()) return std::nullopt;
    char q = t_[pos_];
    if (q != '"' && q != '\'') return std::nullopt;
    ++pos_;
    std::string out;
    while (pos_ < t_.size()) {
      char c = t_[pos_];
      if (c == '\n') return std::nullopt;
      if (c == q) {
        ++pos_;
        return out;
      }
      if (q == '"' && c == '\\') {
        if (pos_ + 1 >= t_.size()) return std::nullopt;
        char e = t_[pos_ + 1];
        pos_ += 2;
        switch (e) {
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u':
          case 'U': {
            std::size_t len = e == 'u' ? 4 : 8;
            if (pos_ + len > t_.size()) return std::nullopt;
            char32_t cp = 0;
            for (std::size_t k = 0; k < len; ++k) {
              char h = t_[pos_ + k];
              int d = (h >= '0' && h <= '9')   ? h - '0'
                      : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                      : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                               : -1;
              if (d < 0) return std::nullopt;
              cp = cp * 16 + static_cast<char32_t>(d);
            }
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
            append_utf8(out, cp);
            pos_ += len;
            break;
          }
          default:
            out += e;
        }
        continue;
      }
      out += c;
      ++pos_;
    }
    return std::nullopt;
  }

  bool key_line(RuleFileItem& item) {
    start_of_failed_ = pos_;
    std::size_t k = pos_;
    while (k < t_.size() && t_[k] != ' ' && t_[k] != '\t' && t_[k] != '\n' && t_[k] != '=' &&
           t_[k] != '\r') {
      ++k;
    }
    item.kind = RuleFileItem::Kind::Key;
    item.key = std::string(t_.substr(pos_, k - pos_));
    pos_ = k;
    skip_spaces();
    if (pos_ >= t_.size() || t_[pos_] != '=') return false;
    ++pos_;
    skip_spaces();
    if (pos_ >= t_.size()) return false;
    if (t_[pos_] == '"' || t_[pos_] == '\'') {
      auto s = string_value();
      if (!s) return false;
      item.value = std::move(*s);
      return true;
    }
    if (t_[pos_] != '[') return false;
    item.is_array = true;
    item.array_open = pos_;
    ++pos_;
    item.after_last_item = pos_;
    while (true) {
      while (pos_ < t_.size()) {
        char c = t_[pos_];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
          ++pos_;
        } else if (c == '#') {
          pos_ = line_end(pos_);
        } else {
          break;
        }
      }
      if (pos_ >= t_.size()) return false;
      if (t_[pos_] == ']') {
        item.array_close = pos_;
        ++pos_;
        return true;
      }
      auto s = string_value();
      if (!s) return false;
      item.items.push_back(std::move(*s));
      item.after_last_item = pos_;
    }
  }

  std::string_view t_;
  std::size_t pos_ = 0;
  std::size_t start_of_failed_ = 0;
  std::size_t counted_ = 0;
  std::size_t lines_ = 0;
};

bool is_tool_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::vector<RuleFileItem> read_rule_file_items(std::string_view text) {
  return Reader(text).run();
}

std::string toml_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 32 || c == 127) {
          out += fmt::format("\\u{:04X}", c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::optional<PermissionRule> parse_permission_rule(std::string_view text, RuleScope scope) {
  PermissionRule r;
  std::string_view t = platform::trim_unicode_space(text);
  r.text = std::string(t);
  r.scope = scope;
  auto open = t.find('(');
  if (open == std::string_view::npos) {
    r.tool = std::string(t);
    r.pattern = "*";
  } else {
    if (!t.ends_with(')')) return std::nullopt;
    r.tool = std::string(platform::trim_unicode_space(t.substr(0, open)));
    r.pattern = std::string(platform::trim_unicode_space(t.substr(open + 1, t.size() - open - 2)));
  }
  if (r.tool.empty() || r.pattern.empty()) return std::nullopt;
  if (!std::all_of(r.tool.begin(), r.tool.end(), is_tool_char)) return std::nullopt;
  if (r.tool == "bash") r.pattern = collapse_whitespace(r.pattern);
  return r;
}

std::string_view checker_domain_name(int index) {
  return index >= 0 && index < 8 ? kDomains[index] : std::string_view();
}

std::optional<int> checker_domain_index(std::string_view name) {
  for (int i = 0; i < 8; ++i) {
    if (kDomains[i] == name) return i;
  }
  return std::nullopt;
}

namespace {

// Why a project may not allow a rule; none when it may.
std::optional<std::string_view> project_allow_refusal(const PermissionRule& r) {
  if (rule_runs_foreign_code(r)) return "running foreign code";
  std::size_t i = 0;
  std::string_view p = r.pattern;
  while (i < p.size()) {
    auto e = p.find_first_of(" \t", i);
    if (e == std::string_view::npos) e = p.size();
    auto w = p.substr(i, e - i);
    if (auto eq = w.find('='); eq != std::string_view::npos) w = w.substr(eq + 1);
    bool outside = w.starts_with('/') || w.starts_with('\\') || w.starts_with("~/") ||
                   w.starts_with("~\\") ||
                   (w.size() >= 2 &&
                    ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= 'A' && w[0] <= 'Z')) && w[1] == ':');
    if (outside) return "a path outside itself";
    i = e + 1;
  }
  if (r.tool == "bash" && rule_is_gh_write(r.pattern)) {
    return "a `gh` call that changes the repository's shared state";
  }
  return std::nullopt;
}

void note_unparsed(PermitRules& rules, std::string text) {
  if (!rules.first_unparsed) rules.first_unparsed = text;
  rules.notices.push_back(std::move(text));
}

}  // namespace

void parse_rule_file(std::string_view text, RuleScope scope, std::string_view label,
                     std::string_view project_root, PermitRules& rules) {
  bool personal = scope == RuleScope::Personal;
  bool applies = true;
  bool top_level = true;
  std::vector<std::string> collected;
  for (const auto& item : read_rule_file_items(text)) {
    if (item.kind == RuleFileItem::Kind::Header) {
      top_level = false;
      applies = personal && item.project &&
                path_equal(normalize_path(*item.project), normalize_path(project_root));
      continue;
    }
    if (!applies) continue;
    if (item.kind == RuleFileItem::Kind::Unparsed) {
      note_unparsed(rules, fmt::format("{}: line {} was not parsed", label, item.line));
      continue;
    }
    const std::string& key = item.key;
    if (key == "mode") {
      if (personal) continue;
      if (item.is_array) {
        rules.notices.push_back(
            fmt::format("{}: line {}: mode must be one word in quotes, as mode = \"ask\"; the line "
                        "was not used",
                        label, item.line));
        continue;
      }
      if (item.value == "ask") {
        rules.project_asks = true;
      } else {
        rules.notices.push_back(
            fmt::format("{}: mode = \"{}\" skipped — a project can only tighten the mode to ask",
                        label, item.value));
      }
      continue;
    }
    bool rule_key = key == "deny" || key == "ask" || key == "allow";
    if (!rule_key && key != "unchecked") {
      rules.notices.push_back(fmt::format(
          "{}: line {}: `{}` is not a key of this file (deny, ask, allow, unchecked, mode); the "
          "line was not used",
          label, item.line, key));
      continue;
    }
    std::vector<std::string> values = item.items;
    if (!item.is_array) {
      // A single rule written without brackets: a deny or ask rule still
      // holds (they only narrow); an allow or unchecked value is not guessed.
      bool narrowing = key == "deny" || key == "ask";
      rules.notices.push_back(fmt::format(
          "{}: line {}: `{}` takes a list in brackets, as {} = [\"...\"]; {}", label, item.line,
          key, key, narrowing ? "the rule was read as a list of one" : "the line was not used"));
      if (!narrowing) continue;
      values = {item.value};
    }
    if (key == "unchecked") {
      if (!personal) {
        rules.notices.push_back(fmt::format(
            "{}: unchecked skipped — only your own permissions.toml switches the checker's "
            "domains off (F3, Permissions)",
            label));
      } else if (top_level) {
        rules.notices.push_back(fmt::format(
            "{}: a top-level unchecked does not hold — the checker's domains are switched off per "
            "project, in [project.{}] (F3, Permissions)",
            label, toml_quote(project_root)));
      } else {
        uint8_t mask = 0;
        for (const auto& name : values) {
          auto idx = checker_domain_index(name);
          if (!idx) {
            rules.notices.push_back(
                fmt::format("{}: unchecked `{}` is not a domain of the checker", label, name));
          } else if (*idx < 3) {
            rules.notices.push_back(fmt::format(
                "{}: unchecked `{}` skipped — this domain is always checked", label, name));
          } else {
            mask = static_cast<uint8_t>(mask | (1u << *idx));
          }
        }
        rules.unchecked_mask = mask;
      }
      continue;
    }
    for (const auto& text_item : values) {
      auto rule = parse_permission_rule(text_item, scope);
      if (!rule) {
        rules.notices.push_back(fmt::format("{}: rule `{}` was not parsed", label, text_item));
        continue;
      }
      if (std::find(std::begin(kKnownTools), std::end(kKnownTools), rule->tool) ==
          std::end(kKnownTools)) {
        rules.notices.push_back(fmt::format(
            "{}: rule `{}` names the tool `{}`, which does not exist; it matches no call", label,
            rule->text, rule->tool));
      }
      if (key == "deny") {
        rules.deny.push_back(std::move(*rule));
      } else if (key == "ask") {
        rules.ask.push_back(std::move(*rule));
      } else if (personal) {
        rules.allow.push_back(std::move(*rule));
      } else {
        bool mirrored = std::any_of(rules.allow.begin(), rules.allow.end(), [&](const auto& a) {
          return a.scope == RuleScope::Personal && a.tool == rule->tool &&
                 a.pattern == rule->pattern && !rule_is_broad(a);
        });
        if (mirrored) continue;
        if (auto why = project_allow_refusal(*rule)) {
          rules.notices.push_back(fmt::format(
              "{}: rule `{}` skipped — a project cannot allow {}; «allow and remember» keeps it in "
              "your own permissions.toml, for this project only",
              label, rule->text, *why));
          continue;
        }
        collected.push_back(fmt::format("`{}`", rule->text));
      }
    }
  }
  if (!collected.empty()) {
    std::string list;
    for (std::size_t i = 0; i < collected.size(); ++i) {
      if (i > 0) list += ", ";
      list += collected[i];
    }
    rules.notices.push_back(
        fmt::format("{}: allow rules ignored (a project file only narrows): {}", label, list));
  }
}

void read_rule_file(const std::string& path, RuleScope scope, std::string_view label,
                    std::string_view project_root, PermitRules& rules) {
  auto text = platform::read_file_text(path, kRuleFileBytes);
  if (!text || !platform::utf8_is_valid(*text)) return;
  parse_rule_file(*text, scope, label, project_root, rules);
}

std::string rules_listing(const PermitRules& rules) {
  std::string out = "loaded rules (held by this session, not unconditional grants):\n";
  auto list = [&](std::string_view key, const std::vector<PermissionRule>& l) {
    out += fmt::format("{}:\n", key);
    if (l.empty()) out += "  (none)\n";
    for (const auto& r : l) {
      out += fmt::format("  [{}] {}\n", r.scope == RuleScope::Personal ? "personal" : "project",
                         r.text);
    }
  };
  list("deny", rules.deny);
  list("ask", rules.ask);
  list("allow", rules.allow);
  return out;
}

namespace {

void apply_pending_checker(PermitState& state) {
  if (!state.checker_slot) return;
  auto pending = state.checker_slot->take();
  if (!pending) return;
  auto& slot = checker_slot_of(state);
  if (pending->choice != slot.choice) drop_checker_verdicts(state);
  cache_rule_source(slot, pending->choice);
  slot.effort = pending->effort;
}

}  // namespace

PermissionMode load_permission_files(PermitState& state) {
  apply_pending_checker(state);
  if (!state.rules || state.reload_requested) {
    state.reload_requested = false;
    PermitRules fresh;
    if (state.config_dir) {
      read_rule_file(join_path(*state.config_dir, "permissions.toml"), RuleScope::Personal,
                     personal_rules_label(state), state.project_root, fresh);
    }
    read_rule_file(join_path(state.project_root, ".vexmoor/permissions.toml"), RuleScope::Project,
                   kProjectRulesLabel, state.project_root, fresh);
    if (state.rules && fresh.first_unparsed) {
      queue_permission_notice(
          state, fmt::format("{} — keeping the rules read before", *fresh.first_unparsed));
    } else {
      uint8_t b = state.mode->byte();
      uint8_t m = b & kModeMask;
      if (m > 2) m = 2;
      b = static_cast<uint8_t>((b & kModeExplicit) | m |
                               (fresh.project_asks ? kModeProjectAsks : 0));
      state.mode->set_byte(b);
      for (const auto& n : fresh.notices) queue_permission_notice(state, n);
      uint8_t before = state.rules ? state.rules->unchecked_mask : 0;
      if (fresh.unchecked_mask != before) drop_checker_verdicts(state);
      state.mode->set_rules_listing(rules_listing(fresh));
      state.rules = std::move(fresh);
    }
  }
  PermissionMode eff = state.mode->effective();
  if (eff != state.last_effective_mode) {
    state.last_effective_mode = eff;
    state.asks_after_refusals = false;
    state.refusals_in_a_row = 0;
  }
  return eff;
}

}  // namespace vx::core::permit
