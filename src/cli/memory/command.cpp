// Words are read into options first, with every usage rule checked before any directory
// is looked at, so `help` works without a home and a bad call changes nothing.
#include "cli/memory/command.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

#include "cli/memory/audit.h"
#include "cli/std_writes.h"
#include "core/lang/lang.h"
#include "core/memory/edits.h"
#include "core/memory/recall.h"
#include "core/memory/store.h"
#include "core/settings/check.h"
#include "json/jsonw.h"
#include "platform/files.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_props.h"

namespace vx::cli {
namespace {

namespace mem = core::memory;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr std::string_view kUsageEn =
    "vexmoor memory — the facts remembered for this directory and for every project\n"
    "\n"
    "  vexmoor memory [list] [WORDS]      the facts, this project's first; WORDS filter\n"
    "  vexmoor memory get KEY             one fact whole, and its earlier revisions\n"
    "  vexmoor memory add KEY TEXT        remember a fact (--source S; `person` by default)\n"
    "  vexmoor memory edit KEY [TEXT]     change its words, --source S, --rename NEW,\n"
    "                                     --to project|global (moves it to that store)\n"
    "  vexmoor memory rm KEY              delete it\n"
    "  vexmoor memory export              the store's facts as JSON lines\n"
    "  vexmoor memory audit               facts to look at: changed or gone source, duplicate\n"
    "                                     text, a store near its limit (exit 1 if any)\n"
    "  vexmoor memory audit --prune       lists what to delete, asks y/N once (--yes: no\n"
    "                                     question; without a terminal --yes is needed)\n"
    "\n"
    "  --older-than Nd      audit: facts written more than N days ago are findings too\n"
    "  --stale-source       audit --prune: also delete facts whose source changed\n"
    "  --global, --project  the store: add writes the project's by default; get,\n"
    "                       edit and rm find the key in the project's, then the global;\n"
    "                       audit looks at both unless one is named\n"
    "  --json               list and get as JSON lines\n"
    "\n"
    "A key is area.topic (build.musl); a text is one assertion of 600 characters at\n"
    "most; a fact that holds a credential is refused.\n";

constexpr std::string_view kUsageRu =
    "vexmoor memory — факты, запомненные для этого каталога и каждого проекта\n"
    "\n"
    "  vexmoor memory [list] [СЛОВА]       факты; сначала этот проект; СЛОВА фильтруют\n"
    "  vexmoor memory get KEY               весь факт и прежние редакции\n"
    "  vexmoor memory add KEY TEXT          запомнить факт (--source S; по умолчанию `person`)\n"
    "  vexmoor memory edit KEY [TEXT]       изменить текст, --source S, --rename NEW,\n"
    "                                      --to project|global (перенести в это хранилище)\n"
    "  vexmoor memory rm KEY                удалить факт\n"
    "  vexmoor memory export                факты хранилища как JSON-строки\n"
    "  vexmoor memory audit                 найти изменённый/исчезнувший источник, дубликаты\n"
    "                                      и хранилище у лимита (код выхода 1 при находках)\n"
    "  vexmoor memory audit --prune         показать удаляемые факты, один раз спросить y/N\n"
    "                                      (--yes: без вопроса; без терминала нужен --yes)\n"
    "\n"
    "  --older-than Nd      audit: факты старше N дней тоже считаются находками\n"
    "  --stale-source       audit --prune: удалить также факты с изменившимся источником\n"
    "  --global, --project  хранилище: add по умолчанию пишет в проект; get, edit и rm\n"
    "                       ищут сначала в проекте, затем глобально; audit смотрит оба\n"
    "  --json               list и get как JSON-строки\n"
    "\n"
    "Ключ имеет вид area.topic (build.musl); текст — одно утверждение не длиннее 600\n"
    "символов; факт с учётными данными отклоняется.\n";

bool in_russian() {
  return core::interface_is_russian();
}
std::string_view say(std::string_view en, std::string_view ru) {
  return in_russian() ? ru : en;
}
std::string_view usage_text() {
  return in_russian() ? kUsageRu : kUsageEn;
}

struct Options {
  std::vector<std::string> words;
  bool json = false;
  bool prune = false;
  bool yes = false;
  bool stale_source = false;
  std::optional<std::uint64_t> older_than;
  std::optional<std::uint8_t> scope;
  std::optional<std::uint8_t> to;
  std::optional<std::string> source;
  std::optional<std::string> rename;
};

struct UsageError {
  std::string text;
};

std::optional<std::uint64_t> parse_days(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.ends_with('d')) v.remove_suffix(1);
  auto n = platform::parse_decimal(v, 1000000000);
  if (!n || *n < 1) return std::nullopt;
  return n;
}

std::expected<Options, UsageError> read_words(const std::vector<std::string>& words) {
  Options o;
  bool help = false;
  bool plain = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (plain || !w.starts_with("--")) {
      o.words.push_back(w);
      continue;
    }
    if (w == "--") {
      plain = true;
      continue;
    }
    std::string name = w;
    std::optional<std::string> value;
    if (auto eq = w.find('='); eq != std::string::npos) {
      name = w.substr(0, eq);
      value = w.substr(eq + 1);
    }
    bool takes_value =
        name == "--to" || name == "--older-than" || name == "--source" || name == "--rename";
    if (takes_value && !value) {
      if (i + 1 >= words.size()) return std::unexpected(UsageError{name + " needs a value"});
      value = words[++i];
    }
    if (name == "--help") {
      help = true;
    } else if (name == "--json") {
      o.json = true;
    } else if (name == "--prune") {
      o.prune = true;
    } else if (name == "--yes") {
      o.yes = true;
    } else if (name == "--stale-source") {
      o.stale_source = true;
    } else if (name == "--global") {
      o.scope = mem::kGlobalScope;
    } else if (name == "--project") {
      o.scope = mem::kProjectScope;
    } else if (name == "--to") {
      if (*value == "project") {
        o.to = mem::kProjectScope;
      } else if (*value == "global") {
        o.to = mem::kGlobalScope;
      } else {
        return std::unexpected(UsageError{"--to " + *value + ": project or global"});
      }
    } else if (name == "--older-than") {
      o.older_than = parse_days(*value);
      if (!o.older_than) {
        return std::unexpected(
            UsageError{"--older-than " + *value + ": a number of days, 90 or 90d"});
      }
    } else if (name == "--source") {
      o.source = *value;
    } else if (name == "--rename") {
      o.rename = *value;
    } else {
      return std::unexpected(UsageError{name + ": no such flag"});
    }
  }
  if (help) o.words.insert(o.words.begin(), "help");
  if (o.words.empty()) o.words.emplace_back("list");
  const std::string& sub = o.words.front();
  std::size_t n = o.words.size() - 1;
  bool fits;
  if (sub == "help" || sub == "-h" || sub == "list") {
    fits = true;
  } else if (sub == "get" || sub == "rm") {
    fits = n == 1;
  } else if (sub == "add") {
    fits = n >= 2;
  } else if (sub == "edit") {
    fits = n >= 1;
  } else if (sub == "export" || sub == "audit") {
    fits = n == 0;
  } else {
    return std::unexpected(UsageError{"`" + sub + "`: list, get, add, edit, rm, export or audit"});
  }
  if (sub == "help" || sub == "-h") return o;
  if (!fits) return std::unexpected(UsageError{"`" + sub + "` takes other words"});
  if (o.json && sub != "list" && sub != "get")
    return std::unexpected(UsageError{"--json is for list and get"});
  if ((o.prune || o.yes || o.stale_source || o.older_than) && sub != "audit") {
    return std::unexpected(
        UsageError{"--prune, --yes, --stale-source and --older-than are for audit"});
  }
  if ((o.yes || o.stale_source) && !o.prune) {
    return std::unexpected(UsageError{"--yes and --stale-source are for audit --prune"});
  }
  if ((o.rename || o.to) && sub != "edit")
    return std::unexpected(UsageError{"--rename and --to are for edit"});
  if (sub == "edit" && n == 1 && !o.source && !o.rename && !o.to) {
    return std::unexpected(UsageError{"edit KEY: the new TEXT, --source, --rename or --to"});
  }
  return o;
}

int fail(std::string_view message) {
  write_stderr("vexmoor memory: " + std::string(message) + "\n");
  return kFailed;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string fact_age(std::int64_t now, std::int64_t at) {
  std::string out;
  mem::format_fact_age(now, at, out);
  return out;
}

std::string indent_continuation_lines(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

std::string format_fact_lines(const mem::MemoryFact& f, const std::filesystem::path& root,
                              std::int64_t now) {
  std::string changed;
  if (f.stamp && mem::source_file_stamp(f.source, root) != f.stamp) {
    changed = say(", changed since", ", изменено с тех пор");
  }
  return f.key + "  [" + std::string(mem::scope_name(f.scope)) + " · " +
         std::string(say("rev ", "ред. ")) + std::to_string(f.revision) + " · " +
         fact_age(now, f.at) + " · " + std::string(say("source ", "источник ")) + f.source +
         changed + "]\n    " + indent_continuation_lines(f.text) + "\n";
}

void write_fact_members(json::JsonWriter& w, std::uint8_t scope, const std::string& key,
                        std::uint32_t rev, std::int64_t at, const std::string& source,
                        const std::string& text) {
  json::jsonw_key(w, "scope");
  json::jsonw_string(w, mem::scope_name(scope));
  json::jsonw_key(w, "key");
  json::jsonw_string(w, key);
  json::jsonw_key(w, "rev");
  json::jsonw_u64(w, rev);
  json::jsonw_key(w, "at");
  json::jsonw_i64(w, at);
  json::jsonw_key(w, "source");
  json::jsonw_string(w, source);
  json::jsonw_key(w, "text");
  json::jsonw_string(w, text);
}

std::string fact_json_line(const mem::MemoryFact& f,
                           const std::vector<mem::MemoryRecord>* history = nullptr) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  write_fact_members(w, f.scope, f.key, f.revision, f.at, f.source, f.text);
  if (history != nullptr && !history->empty()) {
    json::jsonw_key(w, "history");
    json::jsonw_begin_array(w);
    for (const auto& r : *history) {
      json::jsonw_begin_object(w);
      write_fact_members(w, f.scope, r.key, r.revision, r.at, r.source, r.deleted ? "" : r.text);
      json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
  }
  json::jsonw_end_object(w);
  return std::move(w.buf) + "\n";
}

struct Run {
  Options options;
  mem::MemoryHub hub;
  std::filesystem::path root;

  // Live facts of the scopes asked, project first, each store newest first.
  std::vector<mem::MemoryFact> live_facts() { return mem::list_memory_facts(hub, options.scope); }

  std::optional<mem::MemoryFact> find_live_fact(std::string_view typed) {
    return mem::find_live_fact(hub, options.scope.value_or(mem::kEitherScope), typed);
  }

  std::vector<mem::MemoryRecord> fact_history(const mem::MemoryFact& f) {
    std::vector<mem::MemoryRecord> out;
    const auto& path = hub.stores[f.scope].path;
    if (!path) return out;
    auto text = platform::read_file_text(*path, mem::kMemoryFileBytes);
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
      std::string_view line = platform::take_line(rest);
      auto r = mem::read_memory_record(line);
      if (r && r->key == f.key && r->revision < f.revision) out.push_back(std::move(*r));
    }
    return out;
  }

  int list() {
    std::vector<std::string> words;
    for (std::size_t i = 1; i < options.words.size(); ++i)
      words.push_back(platform::full_lower(options.words[i]));
    std::int64_t now = now_seconds();
    std::string out;
    std::size_t kept = 0;
    for (const auto& f : live_facts()) {
      if (!words.empty()) {
        std::string hay = platform::full_lower(f.key + " " + f.text + " " + f.source);
        bool all = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
          return hay.find(w) != std::string::npos;
        });
        if (!all) continue;
      }
      ++kept;
      out += options.json ? fact_json_line(f) : format_fact_lines(f, root, now);
    }
    // What did read is still shown; the store that did not is named, and the run fails.
    const std::optional<std::string> unreadable = mem::unreadable_memory(hub, options.scope);
    if (kept == 0 && !options.json && !unreadable) {
      out = words.empty() ? say("nothing remembered here yet: `vexmoor memory add KEY TEXT`",
                                "здесь пока ничего не запомнено: `vexmoor memory add KEY TEXT`")
                          : say("no fact matches", "нет подходящих фактов");
      out += "\n";
    }
    write_stdout(out);
    return unreadable ? fail(*unreadable) : kOk;
  }

  int get() {
    auto fact = find_live_fact(options.words[1]);
    if (!fact) {
      if (auto unreadable = mem::unreadable_memory(hub, options.scope))
        return fail("no fact `" + options.words[1] + "` could be looked up: " + *unreadable);
      return fail("no fact `" + options.words[1] + "`");
    }
    auto history = fact_history(*fact);
    if (options.json) {
      write_stdout(fact_json_line(*fact, &history));
      return kOk;
    }
    std::string out = format_fact_lines(*fact, root, now_seconds());
    out += std::string(say("written ", "записано ")) + mem::format_utc_minute(fact->at) + "\n";
    if (!history.empty()) {
      out += std::string(say("earlier revisions the store still holds:",
                             "предыдущие редакции, которые ещё хранятся:")) +
             "\n";
      for (auto it = history.rbegin(); it != history.rend(); ++it) {
        out += std::string(say("  rev ", "  ред. ")) + std::to_string(it->revision) + " · " +
               mem::format_utc_minute(it->at) + " · " +
               (it->deleted ? std::string(say("(deleted)", "(удалено)")) : it->text) + "\n";
      }
    }
    write_stdout(out);
    return kOk;
  }

  std::string joined_text(std::size_t from) const {
    std::string text;
    for (std::size_t i = from; i < options.words.size(); ++i) {
      if (!text.empty()) text += ' ';
      text += options.words[i];
    }
    return text;
  }

  int report(const mem::EditOutcome& outcome, std::string_view suffix = {}) {
    if (!outcome.done) return fail(outcome.message + std::string(suffix));
    write_stdout(outcome.message + "\n");
    return kOk;
  }

  int add() {
    mem::RememberRequest r{options.words[1], joined_text(2), options.source.value_or(""),
                           options.scope.value_or(mem::kProjectScope), std::nullopt};
    auto outcome = mem::remember_fact(hub, r);
    if (outcome.key_taken) {
      std::string key(platform::trim_blanks(options.words[1]));
      if (auto k = mem::normalize_memory_key(key)) key = *k;
      return report(outcome, " — `vexmoor memory edit " + key + "` changes it");
    }
    return report(outcome);
  }

  int edit() {
    auto fact = find_live_fact(options.words[1]);
    if (!fact)
      return fail("no fact `" + options.words[1] + "`: `vexmoor memory add` writes a new one");
    mem::RememberRequest r{options.rename.value_or(fact->key),
                           options.words.size() > 2 ? joined_text(2) : fact->text,
                           options.source.value_or(fact->source), options.to.value_or(fact->scope),
                           mem::EditedFact{fact->scope, fact->key, fact->revision}};
    return report(mem::remember_fact(hub, r));
  }

  int rm() {
    return report(mem::forget_fact(hub, options.scope.value_or(mem::kEitherScope), options.words[1],
                                   std::nullopt));
  }

  int audit() {
    MemoryAuditOptions o{options.older_than, options.prune, options.yes, options.stale_source};
    auto said = memory_audit(hub, live_facts(), o, root, now_seconds());
    if (!said) return fail(said.error());
    write_stdout(*said + "\n");
    return kOk;
  }

  int export_store() {
    std::uint8_t scope = options.scope.value_or(mem::kProjectScope);
    if (!hub.stores[scope].path) {
      return fail(mem::memory_off_text(hub, scope));
    }
    std::string out;
    {
      std::lock_guard lock(hub.mutex);
      mem::reload_memory_if_changed(hub.stores[mem::kProjectScope], mem::kProjectScope);
      mem::reload_memory_if_changed(hub.stores[mem::kGlobalScope], mem::kGlobalScope);
      for (const auto& f : hub.stores[scope].facts) {
        if (!f.deleted) out += mem::write_memory_record(mem::fact_to_record(f));
      }
    }
    write_stdout(out);
    return kOk;
  }
};

}  // namespace

int run_memory_command(const std::vector<std::string>& words) {
  auto options = read_words(words);
  if (!options) {
    write_stderr("vexmoor memory: " + options.error().text + "\n\n" + std::string(usage_text()));
    return kUsage;
  }
  const std::string& sub = options->words.front();
  if (sub == "help" || sub == "-h") {
    write_stdout(usage_text());
    return kOk;
  }
  Run run;
  run.options = std::move(*options);
  run.root = platform::current_dir_or_dot();
  run.hub.project_root = run.root;
  run.hub.config_dir = platform::config_dir();
  auto data = platform::data_dir();
  bool global_on = false;
  if (run.hub.config_dir) {
    global_on = mem::memory_global_on(core::load_settings(run.hub.config_dir).memory_global);
  }
  mem::set_memory_paths(run.hub, data, global_on);
  for (auto& store : run.hub.stores) store.words = false;
  if (!run.hub.stores[mem::kProjectScope].path && !run.hub.stores[mem::kGlobalScope].path) {
    return fail(
        "nowhere to keep the memory: neither a data directory nor a configuration directory is "
        "known (XDG_DATA_HOME, XDG_CONFIG_HOME, HOME)");
  }
  if (sub == "list") return run.list();
  if (sub == "get") return run.get();
  if (sub == "add") return run.add();
  if (sub == "edit") return run.edit();
  if (sub == "rm") return run.rm();
  if (sub == "export") return run.export_store();
  return run.audit();
}

}  // namespace vx::cli
