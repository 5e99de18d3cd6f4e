// The audit works on one copy of the facts; each deletion goes through forget_fact with the
// revision that copy holds, so a fact changed meanwhile survives and is named among failures.
#include "cli/memory/audit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "cli/std_writes.h"
#include "core/lang/lang.h"
#include "core/memory/edits.h"
#include "core/memory/recall.h"
#include "platform/text/unicode_props.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::cli {
namespace {

namespace mem = core::memory;

constexpr std::size_t kNearLimit = 450;

bool russian() { return core::interface_is_russian(); }

struct Target {
  std::uint8_t scope;
  std::string key;
  std::uint32_t revision;
};

struct Finding {
  std::string line;
  std::optional<Target> target;
};

std::string head(const mem::MemoryFact& f) {
  return f.key + " (" + std::string(mem::scope_name(f.scope)) + "): ";
}

// Words joined by single spaces, in full lower case: texts that differ only so are the same.
std::string normalised_text(std::string_view text) {
  std::string joined;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += word;
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t from = i;
    char32_t ch = platform::decode_utf8_lenient(text, i);
    if (platform::is_unicode_space(ch)) {
      flush();
    } else {
      word.append(text.substr(from, i - from));
    }
  }
  flush();
  return platform::full_lower(joined);
}

bool source_gone(const mem::MemoryFact& f, const std::filesystem::path& root) {
  auto path = mem::source_file_path(f.source, root);
  if (!path) return false;
  struct stat st {};
  return ::lstat(path->c_str(), &st) != 0 && errno == ENOENT;
}

std::string count_text(std::size_t n) { return std::to_string(n); }

// The answer typed at the terminal, without its line feed; false when the
// read failed (errno tells why). Read a byte at a time, so that nothing after
// the line is taken from standard input; the standard streams are kept out
// of the program, whose start-up would otherwise build them every run.
bool read_answer_line(std::string& line) {
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0 || c == '\n') return true;
    line += c;
  }
}

}  // namespace

std::expected<std::string, std::string> memory_audit(mem::MemoryHub& hub,
                                                     const std::vector<mem::MemoryFact>& facts,
                                                     const MemoryAuditOptions& options,
                                                     const std::filesystem::path& root,
                                                     std::int64_t now) {
  const bool ru = russian();
  std::vector<Finding> findings;
  auto target = [](const mem::MemoryFact& f) { return Target{f.scope, f.key, f.revision}; };
  for (const auto& f : facts) {
    if (f.stamp) {
      if (source_gone(f, root)) {
        findings.push_back({head(f) + (ru ? "его источник `" + f.source + "` удалён"
                                          : "its source `" + f.source + "` is gone"),
                            target(f)});
      } else if (mem::source_file_stamp(f.source, root) != f.stamp) {
        findings.push_back(
            {head(f) + (ru ? "его источник `" + f.source + "` изменился с тех пор"
                           : "its source `" + f.source + "` changed since"),
             options.stale_source ? std::optional(target(f)) : std::nullopt});
      }
    }
    if (options.older_than) {
      std::int64_t age = now > f.at ? now - f.at : 0;
      if (static_cast<std::uint64_t>(age) > *options.older_than * 86400) {
        std::string days = std::to_string(*options.older_than);
        std::string when = mem::format_utc_minute(f.at);
        findings.push_back({head(f) + (ru ? "записан " + when + ", более " + days + " дн. назад"
                                          : "written " + when + ", over " + days + " days ago"),
                            target(f)});
      }
    }
  }
  // The facts come newest first, so the first of a text in each store is the one that stays.
  std::map<std::pair<std::uint8_t, std::string>, std::string> kept;
  for (const auto& f : facts) {
    auto [at, fresh] = kept.try_emplace({f.scope, normalised_text(f.text)}, f.key);
    if (fresh) continue;
    findings.push_back({head(f) + (ru ? "тот же текст, что у " + at->second + "; он сохранён"
                                      : "same text as " + at->second + ", which stays"),
                        target(f)});
  }
  for (std::uint8_t scope : {mem::kProjectScope, mem::kGlobalScope}) {
    std::size_t n = static_cast<std::size_t>(std::count_if(
        facts.begin(), facts.end(), [&](const auto& f) { return f.scope == scope; }));
    if (n < kNearLimit) continue;
    std::string word(mem::scope_name(scope));
    findings.push_back({ru ? "хранилище " + word + ": фактов " + count_text(n) + " из 500"
                           : word + " store: " + count_text(n) + " of 500 facts",
                        std::nullopt});
  }
  if (findings.empty()) {
    return ru ? "фактов: " + count_text(facts.size()) + ", проверять нечего"
              : count_text(facts.size()) + " facts, nothing to look at";
  }
  std::string lines;
  for (const auto& f : findings) lines += f.line + "\n";
  write_stdout(lines);
  const std::string looked = ru ? "находок для проверки: " + count_text(findings.size())
                                : count_text(findings.size()) + " to look at";
  if (!options.prune) return std::unexpected(looked);

  std::vector<Target> targets;
  std::set<std::pair<std::uint8_t, std::string>> taken;
  for (const auto& f : findings)
    if (f.target && taken.emplace(f.target->scope, f.target->key).second)
      targets.push_back(*f.target);
  if (targets.empty()) {
    return std::unexpected(ru ? looked + "; --prune нечего удалять"
                              : looked + ", nothing for --prune to delete");
  }
  if (!options.yes) {
    if (::isatty(STDIN_FILENO) == 0) {
      return std::unexpected(ru ? "нет терминала для вопроса: --yes удаляет без подтверждения"
                                : "no terminal to ask on: --yes deletes without asking");
    }
    write_stderr((ru ? "удалить фактов: " + count_text(targets.size()) + "? "
                     : "delete " + count_text(targets.size()) + " facts? ") +
                 "[y/N] ");
    std::string answer;
    if (!read_answer_line(answer)) return std::unexpected(std::string(std::strerror(errno)));
    answer = platform::full_lower(platform::trim_unicode_space(answer));
    if (answer != "y" && answer != "yes") return ru ? "ничего не удалено" : "nothing deleted";
  }
  std::size_t deleted = 0;
  std::string failures;
  for (const auto& t : targets) {
    mem::EditOutcome outcome = mem::forget_fact(hub, t.scope, t.key, t.revision);
    if (outcome.done) {
      ++deleted;
      continue;
    }
    if (!failures.empty()) failures += "; ";
    failures += t.key + ": " + outcome.message;
  }
  if (deleted == targets.size()) {
    return ru ? "удалено фактов: " + count_text(deleted) : "deleted " + count_text(deleted) + " facts";
  }
  return std::unexpected((ru ? "удалено фактов: " + count_text(deleted) + " из "
                             : "deleted " + count_text(deleted) + " of ") +
                         count_text(targets.size()) + "; " + failures);
}

}  // namespace vx::cli
