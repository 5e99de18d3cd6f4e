// The rule offered for a call.
#include "core/permit/offer.h"

#include <fmt/format.h>

#include "core/permit/matching.h"
#include "core/permit/path_text.h"
#include "core/permit/rules.h"
#include "core/permit/shell.h"

namespace vx::core::permit {
namespace {

std::optional<std::string> command_pattern(const std::string& line, std::string_view project_root,
                                           const SegmentIsFine& fine) {
  auto segs = split_command_line(line);
  if (!segs || segs->empty()) return std::nullopt;
  const std::string* pick = nullptr;
  for (const auto& s : *segs) {
    if (!fine || !fine(s)) {
      pick = &s;
      break;
    }
  }
  if (!pick) pick = &(*segs)[0];
  std::string s(strip_command_prefix(*pick, false));
  std::string pattern;
  if (auto ssh = parse_ssh_command(s);
      ssh && s.size() > ssh->prefix.size() + 1 &&
      plain_remote_command(std::string_view(s).substr(ssh->prefix.size() + 1), *pick, line,
                           project_root, false)) {
    pattern = ssh->program;
    if (ssh->port) pattern += fmt::format(" -p {}", *ssh->port);
    for (const auto& i : ssh->identity_files) pattern += " -i " + i;
    if (ssh->strict_host_key_checking) {
      pattern += " -o StrictHostKeyChecking=" + *ssh->strict_host_key_checking;
    }
    if (ssh->known_hosts_null) pattern += " -o UserKnownHostsFile=/dev/null";
    pattern += ' ';
    if (ssh->user) pattern += *ssh->user + "@";
    pattern += ssh->host + " *";
  } else {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i <= s.size()) {
      auto e = s.find(' ', i);
      if (e == std::string::npos) e = s.size();
      words.push_back(std::string_view(s).substr(i, e - i));
      i = e + 1;
    }
    if (words.empty() || (words.size() == 1 && words[0].empty())) return std::nullopt;
    auto base = command_base_name(words[0]);
    auto shortened = base;
    while (!shortened.empty() &&
           ((shortened.back() >= '0' && shortened.back() <= '9') || shortened.back() == '.')) {
      shortened.remove_suffix(1);
    }
    if (base == "sleep" || is_foreign_code_name(shortened) || is_foreign_code_name(base)) {
      if (s.find('*') != std::string::npos) return std::nullopt;
      pattern = s;
    } else if (words.size() >= 2 && !words[1].empty() && words[1][0] != '-' &&
               words[1].find_first_of("'\"./*") == std::string_view::npos) {
      pattern = fmt::format("{} {} *", words[0], words[1]);
    } else {
      pattern = fmt::format("{} *", words[0]);
    }
  }
  for (const auto& seg : *segs) {
    if (fine && fine(seg)) continue;
    if (!match_permission_rule(pattern, seg, line, project_root)) return std::nullopt;
  }
  return pattern;
}

}  // namespace

std::optional<std::string> offer_rule_for_call(std::string_view tool, const CallSubject& subject,
                                               std::string_view project_root,
                                               const std::optional<std::string>& home_dir,
                                               const SegmentIsFine& segment_is_fine) {
  std::string rule;
  if (const auto* c = std::get_if<SubjectCommand>(&subject)) {
    auto p = command_pattern(c->command, project_root, segment_is_fine);
    if (!p) return std::nullopt;
    rule = fmt::format("bash({})", *p);
  } else if (const auto* p = std::get_if<SubjectPath>(&subject)) {
    std::string path = normalize_path(p->path);
    if (path_inside(path, project_root)) {
      std::string dir = parent_path(relative_to(path, project_root));
      if (relative_to(path, project_root).find('/') == std::string::npos) dir.clear();
      rule = dir.empty() ? fmt::format("{}(*)", tool) : fmt::format("{}({}/**)", tool, dir);
    } else {
      std::string dir = parent_path(path);
      if (dir.empty()) return std::nullopt;
      if (path_inside(project_root, dir)) return std::nullopt;
      if (home_dir && path_inside(normalize_path(*home_dir), dir)) return std::nullopt;
      rule = fmt::format("{}({}/**)", tool, dir);
    }
  } else if (const auto* m = std::get_if<SubjectMcp>(&subject)) {
    rule = fmt::format("mcp({})", m->name);
  } else if (const auto* a = std::get_if<SubjectAgent>(&subject)) {
    rule = fmt::format("task({})", a->type);
  } else if (const auto* w = std::get_if<SubjectWeb>(&subject)) {
    rule = fmt::format("{}({})", tool, w->host);
  } else {
    rule = fmt::format("{}(*)", tool);
  }
  auto parsed = parse_permission_rule(rule, RuleScope::Project);
  if (!parsed || rule_is_broad(*parsed)) return std::nullopt;
  return rule;
}

}  // namespace vx::core::permit
