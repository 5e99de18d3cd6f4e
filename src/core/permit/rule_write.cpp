// Edits of the person's own permissions.toml.
#include "core/permit/rule_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/permit/path_text.h"
#include "core/permit/rules.h"
#include "core/permit/shell.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::permit {
namespace {

bool names_project(const RuleFileItem& item, std::string_view project_root) {
  return item.kind == RuleFileItem::Kind::Header && item.project &&
         path_equal(normalize_path(*item.project), normalize_path(project_root));
}

RuleWriteError io_error(const platform::FileError& e) {
  return RuleWriteError{
      e.kind == platform::FileErrorKind::Busy ? RuleWriteErrorKind::Busy : RuleWriteErrorKind::Io,
      e.message};
}

struct Locked {
  platform::FileLock lock;
  std::string text;
  std::string path;
};

// Common start of both writers: the directory made, the lock taken, the
// file read (a missing file is empty).
std::expected<Locked, RuleWriteError> open_for_edit(const std::string& config_dir,
                                                    std::string_view project_root) {
  if (!platform::utf8_is_valid(project_root)) {
    return std::unexpected(
        RuleWriteError{RuleWriteErrorKind::InvalidInput,
                       "the project's path is not UTF-8 and cannot name its section"});
  }
  std::error_code ec;
  std::filesystem::create_directories(config_dir, ec);
  if (ec) {
    return std::unexpected(RuleWriteError{
        RuleWriteErrorKind::Io,
        "the configuration directory " + config_dir + " cannot be created: " + ec.message()});
  }
  Locked out;
  out.path = join_path(config_dir, "permissions.toml");
  auto lock = lock_rule_file(out.path);
  if (!lock) return std::unexpected(lock.error());
  out.lock = std::move(*lock);
  auto text = platform::read_file_text(out.path, kRuleFileBytes);
  if (text) {
    if (!platform::utf8_is_valid(*text)) {
      return std::unexpected(RuleWriteError{
          RuleWriteErrorKind::Io, out.path + " is not valid UTF-8 and was left as it is"});
    }
    out.text = std::move(*text);
  } else if (text.error().sys_errno != ENOENT) {
    return std::unexpected(io_error(text.error()));
  }
  return out;
}

std::expected<void, RuleWriteError> write_back(const Locked& l, const std::string& text) {
  auto w = platform::write_atomically(l.path, text, false);
  if (!w) return std::unexpected(io_error(w.error()));
  return {};
}

}  // namespace

std::expected<platform::FileLock, RuleWriteError> lock_rule_file(const std::string& path,
                                                                 std::chrono::seconds wait) {
  // The lock sits beside the file: the file itself is renamed over on every
  // write, and a lock on a replaced file would guard nothing.
  std::string lock_path = path + ".lock";
  // Made without waiting: a pipe left in its place must not hold the write.
  (void)platform::open_regular_file(lock_path, O_RDONLY | O_CREAT, 0600);
  auto lock = platform::open_lock_file(lock_path, "permissions.toml", wait);
  if (!lock) return std::unexpected(io_error(lock.error()));
  return std::move(*lock);
}

SectionScan scan_project_section(std::string_view text, std::string_view project_root) {
  SectionScan scan;
  bool in_project = false;
  for (const auto& item : read_rule_file_items(text)) {
    if (item.kind == RuleFileItem::Kind::Header) {
      in_project = names_project(item, project_root);
      if (in_project && !scan.section_found) {
        scan.section_found = true;
        scan.section_body_start = item.end;
      }
      continue;
    }
    if (in_project && item.kind == RuleFileItem::Kind::Key && item.key == "allow" &&
        item.is_array) {
      scan.allow_list = item.items.empty() ? SectionScan::Allow::Empty : SectionScan::Allow::Items;
      scan.after_last_item = item.after_last_item;
      scan.array_open = item.array_open;
      scan.array_close = item.array_close;
      scan.allow_items = item.items;
    }
  }
  return scan;
}

void write_project_section(std::string& text, std::string_view body, bool section_found,
                           std::size_t section_body_start, std::string_view project_root) {
  if (section_found) {
    std::string insert(body);
    if (section_body_start == text.size() && !text.empty() && text.back() != '\n') {
      insert = "\n" + insert;
    }
    text.insert(section_body_start, insert);
    return;
  }
  if (platform::trim_unicode_space(text).empty()) {
    text = "# vexmoor: your own permissions\n";
  } else {
    if (text.back() != '\n') text += '\n';
    text += '\n';
  }
  text += "[project." + toml_quote(project_root) + "]\n";
  text += body;
}

std::expected<void, RuleWriteError> remember_allow_rule(const std::string& config_dir,
                                                        std::string_view project_root,
                                                        std::string_view rule_text) {
  auto l = open_for_edit(config_dir, project_root);
  if (!l) return std::unexpected(l.error());
  if (auto rule = parse_permission_rule(rule_text, RuleScope::Personal)) {
    PermitRules existing;
    parse_rule_file(l->text, RuleScope::Personal, "", project_root, existing);
    for (const auto& a : existing.allow) {
      if (a.tool == rule->tool && a.pattern == rule->pattern) return {};
    }
  }
  std::string quoted = toml_quote(rule_text);
  auto scan = scan_project_section(l->text, project_root);
  std::string text = l->text;
  switch (scan.allow_list) {
    case SectionScan::Allow::Empty:
      text.insert(scan.array_open + 1, quoted);
      break;
    case SectionScan::Allow::Items: {
      bool multiline = std::string_view(text)
                           .substr(scan.array_open, scan.array_close - scan.array_open)
                           .find('\n') != std::string_view::npos;
      text.insert(scan.after_last_item, (multiline ? ",\n  " : ", ") + quoted);
      break;
    }
    case SectionScan::Allow::Absent:
      write_project_section(text, "allow = [" + quoted + "]\n", scan.section_found,
                            scan.section_body_start, project_root);
      break;
  }
  return write_back(*l, text);
}

std::expected<void, RuleWriteError> write_unchecked_domains(const std::string& config_dir,
                                                            std::string_view project_root,
                                                            uint8_t mask) {
  auto l = open_for_edit(config_dir, project_root);
  if (!l) return std::unexpected(l.error());
  std::string line;
  if (mask != 0) {
    line = "unchecked = [";
    bool first = true;
    for (int i = 0; i < 8; ++i) {
      if (!(mask & (1u << i))) continue;
      if (!first) line += ", ";
      line += toml_quote(checker_domain_name(i));
      first = false;
    }
    line += "]\n";
  }
  std::string text = l->text;
  // The whole key line, every line of a multi-line array included: its item's
  // span ends after the line that holds the closing bracket.
  std::optional<std::pair<std::size_t, std::size_t>> found;
  bool in_project = false;
  for (const auto& item : read_rule_file_items(text)) {
    if (item.kind == RuleFileItem::Kind::Header) {
      in_project = names_project(item, project_root);
      continue;
    }
    if (in_project && item.kind == RuleFileItem::Kind::Key && item.key == "unchecked") {
      found = std::pair{item.start, item.end};
      break;
    }
  }
  if (found) {
    std::string replacement = line;
    bool had_break = found->second > found->first && text[found->second - 1] == '\n';
    if (!had_break) {
      while (!replacement.empty() && replacement.back() == '\n') replacement.pop_back();
    }
    text.replace(found->first, found->second - found->first, replacement);
  } else if (!line.empty()) {
    auto scan = scan_project_section(text, project_root);
    write_project_section(text, line, scan.section_found, scan.section_body_start, project_root);
  }
  if (text == l->text) return {};
  return write_back(*l, text);
}

uint8_t read_unchecked_domains(const std::string& config_dir, std::string_view project_root) {
  auto text = platform::read_file_text(join_path(config_dir, "permissions.toml"), kRuleFileBytes);
  if (!text || !platform::utf8_is_valid(*text)) return 0;
  PermitRules rules;
  parse_rule_file(*text, RuleScope::Personal, "", project_root, rules);
  return rules.unchecked_mask;
}

}  // namespace vx::core::permit
