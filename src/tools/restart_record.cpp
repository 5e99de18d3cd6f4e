#include "tools/restart_record.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "json/jsonw.h"
#include "platform/files.h"
#include "platform/unique_fd.h"
#include "tools/args.h"

namespace vx::tools {
namespace {

namespace fs = std::filesystem;
using json::JsonCursor;

constexpr std::size_t kMaxRecordBytes = 4u << 20;

bool read_u64(JsonCursor& c, uint64_t& out) {
  auto v = json::json_read_i64(c);
  if (!v || *v < 0) return false;
  out = static_cast<uint64_t>(*v);
  return true;
}

bool read_str(JsonCursor& c, std::string& out) {
  auto v = json::read_json_string_token(c);
  if (!v) return false;
  out = std::move(*v);
  return true;
}

bool read_flag(JsonCursor& c, bool& out) {
  auto v = json::json_read_bool(c);
  if (!v) return false;
  out = *v;
  return true;
}

std::optional<HandoffJob> parse_job(JsonCursor& c) {
  if (!json::json_begin_object(c)) return std::nullopt;
  HandoffJob job;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::nullopt;
    if (!*key) break;
    const json::JsonStr k = **key;
    uint64_t n = 0;
    bool ok = true;
    if (json::json_string_equals(k, "id") || json::json_string_equals(k, "group")) {
      ok = read_u64(c, n) && n <= std::numeric_limits<uint32_t>::max();
      if (json::json_string_equals(k, "id"))
        job.id = static_cast<uint32_t>(n);
      else
        job.group = n > static_cast<uint64_t>(std::numeric_limits<pid_t>::max())
                        ? 0
                        : static_cast<pid_t>(n);
    } else if (json::json_string_equals(k, "command")) {
      ok = read_str(c, job.command);
    } else if (json::json_string_equals(k, "log")) {
      std::string log;
      ok = read_str(c, log);
      // A log elsewhere would later be deleted with the job: take only our own.
      if (ok && is_own_job_log(log)) job.log_path = std::move(log);
    } else if (json::json_string_equals(k, "total")) {
      ok = read_u64(c, job.total);
    } else if (json::json_string_equals(k, "read")) {
      ok = read_u64(c, job.read_pos);
    } else if (json::json_string_equals(k, "adopted")) {
      bool adopted = false;
      ok = read_flag(c, adopted);
      job.origin = adopted ? 1 : 0;
    } else if (json::json_string_equals(k, "fds")) {
      ok = static_cast<bool>(json::json_begin_array(c));
      while (ok) {
        auto more = json::json_next_element(c);
        if (!more) return std::nullopt;
        if (!*more) break;
        auto fd = json::json_read_i64(c);
        if (!fd) return std::nullopt;
        if (*fd >= 0 && *fd <= std::numeric_limits<int>::max())
          job.fds.push_back(static_cast<int>(*fd));
      }
    } else {
      ok = static_cast<bool>(json::json_skip_value(c));
    }
    if (!ok) return std::nullopt;
  }
  return job;
}

std::optional<std::vector<KeptGrant>> parse_grants(JsonCursor& c) {
  if (!json::json_begin_array(c)) return std::nullopt;
  std::vector<KeptGrant> grants;
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more) return std::nullopt;
    if (!*more) return grants;
    if (!json::json_begin_object(c)) return std::nullopt;
    KeptGrant g;
    for (;;) {
      auto key = json::json_next_key(c);
      if (!key) return std::nullopt;
      if (!*key) break;
      const json::JsonStr k = **key;
      std::string by;
      bool ok = json::json_string_equals(k, "tool")     ? read_str(c, g.tool)
                : json::json_string_equals(k, "args")   ? read_str(c, g.args)
                : json::json_string_equals(k, "reason") ? read_str(c, g.reason)
                : json::json_string_equals(k, "by")     ? read_str(c, by)
                                                    : static_cast<bool>(json::json_skip_value(c));
      if (!ok) return std::nullopt;
      if (json::json_string_equals(k, "by")) g.human = by == "human";
    }
    if (!g.tool.empty()) grants.push_back(std::move(g));
  }
}

std::optional<std::vector<std::string>> parse_texts(JsonCursor& c) {
  if (!json::json_begin_array(c)) return std::nullopt;
  std::vector<std::string> texts;
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more) return std::nullopt;
    if (!*more) return texts;
    if (!read_str(c, texts.emplace_back())) return std::nullopt;
  }
}

// A scope word as written; another word reads as the project's.
uint8_t scope_of(std::string_view word) {
  return word == core::memory::scope_name(core::memory::kGlobalScope) ? core::memory::kGlobalScope
                                                                      : core::memory::kProjectScope;
}

std::optional<std::vector<core::memory::PersonEdit>> parse_edits(JsonCursor& c) {
  if (!json::json_begin_array(c)) return std::nullopt;
  std::vector<core::memory::PersonEdit> edits;
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more) return std::nullopt;
    if (!*more) return edits;
    if (!json::json_begin_object(c)) return std::nullopt;
    core::memory::PersonEdit e;
    std::string old_scope, new_scope, new_key;
    bool renamed = false;
    for (;;) {
      auto key = json::json_next_key(c);
      if (!key) return std::nullopt;
      if (!*key) break;
      const json::JsonStr k = **key;
      if (json::json_string_equals(k, "new_key")) renamed = true;
      bool ok = json::json_string_equals(k, "scope")       ? read_str(c, old_scope)
                : json::json_string_equals(k, "key")       ? read_str(c, e.old_key)
                : json::json_string_equals(k, "new_scope") ? read_str(c, new_scope)
                : json::json_string_equals(k, "new_key")
                    ? read_str(c, new_key)
                    : static_cast<bool>(json::json_skip_value(c));
      if (!ok) return std::nullopt;
    }
    e.old_scope = scope_of(old_scope);
    e.new_scope = scope_of(new_scope);
    if (renamed) e.new_key = std::move(new_key);
    if (!e.old_key.empty()) edits.push_back(std::move(e));
  }
}

// The record, or none when any part of it is unusable.
std::optional<RestartHandoff> parse_record(std::string_view text) {
  JsonCursor c(text);
  if (!json::json_begin_object(c)) return std::nullopt;
  RestartHandoff r;
  uint64_t version = 0;
  bool has_sid = false;
  for (;;) {
    auto key = json::json_next_key(c);
    if (!key) return std::nullopt;
    if (!*key) break;
    const json::JsonStr k = **key;
    auto is = [&](std::string_view name) { return json::json_string_equals(k, name); };
    bool ok = true;
    std::string word;
    if (is("v")) {
      ok = read_u64(c, version);
    } else if (is("sid")) {
      ok = has_sid = read_str(c, r.sid);
    } else if (is("draft")) {
      ok = read_str(c, r.draft);
    } else if (is("cursor")) {
      ok = read_u64(c, r.cursor);
    } else if (is("mode")) {
      ok = read_str(c, word);
      r.mode = core::parse_permission_mode(word);
    } else if (is("inline")) {
      ok = read_flag(c, r.inline_mode);
    } else if (is("from")) {
      ok = read_str(c, r.from);
    } else if (is("said")) {
      ok = read_str(c, r.said);
    } else if (is("at")) {
      ok = read_u64(c, r.at);
    } else if (is("offset")) {
      // West of Greenwich the offset is negative.
      auto v = json::json_read_i64(c);
      ok = v.has_value();
      if (ok) r.offset = *v;
    } else if (is("first")) {
      ok = read_str(c, r.first);
    } else if (is("into")) {
      ok = read_str(c, word);
      r.into = word;
    } else if (is("effort")) {
      ok = read_str(c, word);
      static constexpr std::string_view kEfforts[] = {"off",  "low",   "medium",
                                                      "high", "xhigh", "max"};
      if (std::find(std::begin(kEfforts), std::end(kEfforts), word) != std::end(kEfforts))
        r.effort = word;
    } else if (is("jobs")) {
      auto jobs = parse_handoff_jobs(c);
      ok = jobs.has_value();
      if (ok) r.jobs = std::move(*jobs);
    } else if (is("kept")) {
      auto kept = parse_grants(c);
      ok = kept.has_value();
      if (ok) r.kept = std::move(*kept);
    } else if (is("edits")) {
      auto edits = parse_edits(c);
      ok = edits.has_value();
      if (ok) r.edits = std::move(*edits);
    } else if (is("notes")) {
      auto notes = parse_texts(c);
      ok = notes.has_value();
      if (ok) r.notes = std::move(*notes);
    } else {
      ok = static_cast<bool>(json::json_skip_value(c));
    }
    if (!ok) return std::nullopt;
  }
  if (version != 2 || !has_sid) return std::nullopt;
  return r;
}

// The jobs of an unusable record, as far as they can be read.
HandoffCleanup salvage_jobs(std::string_view text) {
  std::vector<HandoffJob> jobs;
  JsonCursor c(text);
  if (json::json_begin_object(c)) {
    for (;;) {
      auto key = json::json_next_key(c);
      if (!key || !*key) break;
      if (!json::json_string_equals(**key, "jobs")) {
        if (!json::json_skip_value(c)) break;
        continue;
      }
      if (!json::json_begin_array(c)) break;
      for (;;) {
        auto more = json::json_next_element(c);
        if (!more || !*more) break;
        auto job = parse_job(c);
        if (!job) break;
        jobs.push_back(std::move(*job));
      }
      break;
    }
  }
  return collect_live_jobs(jobs);
}

// Whether the directory holding `path` belongs to this user and nobody else may enter it.
bool in_private_dir(const std::string& path) {
  fs::path dir = fs::path(path).parent_path();
  if (dir.empty()) return false;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<std::string> read_private_file(const std::string& path) {
  if (!in_private_dir(path)) return std::nullopt;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777) != 0600 || st.st_nlink != 1 ||
      static_cast<uint64_t>(st.st_size) > kMaxRecordBytes)
    return std::nullopt;
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxRecordBytes) return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<std::string> take_handoff_path() {
  const char* v = std::getenv("VEXMOOR_HANDOFF");
  std::optional<std::string> path;
  if (v && *v) path = std::string(v);
  ::unsetenv("VEXMOOR_HANDOFF");
  return path;
}

HandoffRead read_restart_handoff(const std::string& path) {
  HandoffRead out;
  auto text = read_private_file(path);
  if (!text) return out;
  ::unlink(path.c_str());  // used at most once; a failure changes nothing here
  out.record = parse_record(*text);
  if (!out.record) out.cleanup = salvage_jobs(*text);
  return out;
}

std::optional<fs::path> handoff_dir(const platform::EnvLookup& env) {
  if (auto runtime = env.lookup("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
    return fs::path(*runtime) / "vexmoor" / "handoff";
  if (auto data = platform::data_dir(env)) return *data / "handoff";
  return std::nullopt;
}

std::string handoff_json(const RestartHandoff& r) {
  json::JsonWriter w;
  w.buf.reserve(8192);
  auto key_str = [&](std::string_view k, std::string_view v) {
    json::jsonw_key(w, k);
    json::jsonw_string_lossy(w, v);
  };
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "v");
  json::jsonw_u64(w, 2);
  key_str("sid", r.sid);
  key_str("draft", r.draft);
  json::jsonw_key(w, "cursor");
  json::jsonw_u64(w, r.cursor);
  if (r.mode) key_str("mode", core::permission_mode_word(*r.mode));
  json::jsonw_key(w, "inline");
  json::jsonw_bool(w, r.inline_mode);
  key_str("from", r.from);
  if (!r.said.empty()) key_str("said", r.said);
  if (r.at != 0) {
    json::jsonw_key(w, "at");
    json::jsonw_u64(w, r.at);
    json::jsonw_key(w, "offset");
    json::jsonw_i64(w, r.offset);
  }
  if (!r.first.empty()) key_str("first", r.first);
  if (r.into) key_str("into", *r.into);
  if (r.effort) key_str("effort", *r.effort);
  if (!r.jobs.empty()) {
    json::jsonw_key(w, "jobs");
    json::jsonw_begin_array(w);
    for (const HandoffJob& j : r.jobs) {
      json::jsonw_begin_object(w);
      json::jsonw_key(w, "id");
      json::jsonw_u64(w, j.id);
      json::jsonw_key(w, "group");
      json::jsonw_i64(w, j.group);
      key_str("command", j.command);
      if (j.log_path) key_str("log", *j.log_path);
      json::jsonw_key(w, "total");
      json::jsonw_u64(w, j.total);
      json::jsonw_key(w, "read");
      json::jsonw_u64(w, j.read_pos);
      json::jsonw_key(w, "adopted");
      json::jsonw_bool(w, j.origin != 0);
      json::jsonw_key(w, "fds");
      json::jsonw_begin_array(w);
      for (int fd : j.fds) json::jsonw_i64(w, fd);
      json::jsonw_end_array(w);
      json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
  }
  json::jsonw_key(w, "kept");
  json::jsonw_begin_array(w);
  for (const KeptGrant& g : r.kept) {
    json::jsonw_begin_object(w);
    key_str("tool", g.tool);
    key_str("args", g.args);
    key_str("by", g.human ? "human" : "judge");
    key_str("reason", g.reason);
    json::jsonw_end_object(w);
  }
  json::jsonw_end_array(w);
  if (!r.notes.empty()) {
    json::jsonw_key(w, "notes");
    json::jsonw_begin_array(w);
    for (const std::string& note : r.notes) json::jsonw_string_lossy(w, note);
    json::jsonw_end_array(w);
  }
  if (!r.edits.empty()) {
    json::jsonw_key(w, "edits");
    json::jsonw_begin_array(w);
    for (const core::memory::PersonEdit& e : r.edits) {
      json::jsonw_begin_object(w);
      json::jsonw_key(w, "scope");
      json::jsonw_string_lossy(w, core::memory::scope_name(e.old_scope));
      json::jsonw_key(w, "key");
      json::jsonw_string_lossy(w, e.old_key);
      json::jsonw_key(w, "new_scope");
      json::jsonw_string_lossy(w, core::memory::scope_name(e.new_scope));
      if (e.new_key) {
        json::jsonw_key(w, "new_key");
        json::jsonw_string_lossy(w, *e.new_key);
      }
      json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
  }
  json::jsonw_end_object(w);
  return std::string(w.text());
}

std::expected<std::string, std::string> write_restart_handoff(const RestartHandoff& record,
                                                              const platform::EnvLookup& env) {
  auto dir = handoff_dir(env);
  if (!dir) return std::unexpected(std::string("no directory for the handoff"));
  // The reader takes records only from a directory no one else may enter;
  // every directory made on the way is private too.
  fs::path made;
  for (const fs::path& part : *dir) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(fmt::format("{}: {}", made.string(), std::strerror(errno)));
  }
  if (::chmod(dir->c_str(), 0700) != 0)
    return std::unexpected(fmt::format("{}: {}", dir->string(), std::strerror(errno)));
  const fs::path path = *dir / fmt::format("{}.json", ::getpid());
  auto written = platform::write_atomically(path, handoff_json(record), true);
  if (!written) return std::unexpected(written.error().message);
  return path.string();
}

std::optional<std::vector<HandoffJob>> parse_handoff_jobs(json::JsonCursor& c) {
  if (!json::json_begin_array(c)) return std::nullopt;
  std::vector<HandoffJob> jobs;
  for (;;) {
    auto more = json::json_next_element(c);
    if (!more) return std::nullopt;
    if (!*more) return jobs;
    auto job = parse_job(c);
    if (!job) return std::nullopt;
    if (job->group > 0) jobs.push_back(std::move(*job));
  }
}

HandoffCleanup collect_live_jobs(const std::vector<HandoffJob>& jobs) {
  HandoffCleanup cleanup;
  for (const auto& j : jobs) {
    if (is_own_job_group(j.group)) cleanup.groups.push_back(j.group);
    cleanup.fds.insert(cleanup.fds.end(), j.fds.begin(), j.fds.end());
  }
  return cleanup;
}

void start_job_reaper(const HandoffCleanup& cleanup) {
  std::vector<int> fds;
  for (int64_t fd : cleanup.fds)
    if (fd >= 3 && fd <= std::numeric_limits<int>::max()) fds.push_back(static_cast<int>(fd));
  std::vector<pid_t> groups;
  for (pid_t g : cleanup.groups)
    if (is_own_job_group(g)) groups.push_back(g);
  adopt_restart_jobs(groups, fds);
}

void adopt_handoff_jobs(const JobTablePtr& table, const std::vector<HandoffJob>& jobs) {
  for (const HandoffJob& job : jobs) {
    if (!is_own_job_group(job.group)) {
      adopt_restart_jobs({}, job.fds);
      continue;
    }
    JobHandle handle = recreate_job(table, job);
    std::vector<ReaderThread> readers;
    size_t next = 0;
    while (auto reader = reattach_job_pipe(handle, job.fds, next))
      readers.push_back(std::move(*reader));
    start_adopted_job_waiter(table, handle, std::move(readers));
  }
}

core::PermissionMode capped_handoff_mode(core::PermissionMode recorded,
                                         core::PermissionMode command_line) {
  return static_cast<uint8_t>(recorded) <= static_cast<uint8_t>(command_line) ? recorded
                                                                              : command_line;
}

namespace {

struct ProcessIds {
  long parent = 0, group = 0, session = 0;
};

// A process's parent, group and session, from /proc; none when it is gone or
// its line cannot be read.
std::optional<ProcessIds> process_ids(const std::string& stat_path) {
  std::ifstream stat(stat_path);
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  long ppid = 0, pgrp = 0, sid = 0;
  if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &sid) != 4)
    return std::nullopt;
  return ProcessIds{ppid, pgrp, sid};
}

}  // namespace

bool is_own_child_group(pid_t group) {
  if (group <= 1) return false;
  auto leader = process_ids(fmt::format("/proc/{}/stat", group));
  return leader && leader->parent == ::getpid() && leader->group == group;
}

bool is_leaderless_job_group(pid_t group) {
  if (group <= 1 || ::kill(-group, 0) != 0) return false;
  // A leader still in its group is someone's process, not one whose command ended.
  auto leader = process_ids(fmt::format("/proc/{}/stat", group));
  if (leader && leader->group == group) return false;
  // A job's command leads a session of its own; what it left behind stays in it.
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto member = process_ids(e.path().string() + "/stat");
    if (member && member->group == group && member->session == group) return true;
  }
  return false;
}

bool is_own_job_group(pid_t group) {
  return is_own_child_group(group) || is_leaderless_job_group(group);
}

bool is_own_job_log(std::string_view path) {
  if (path.empty() || path.front() != '/' || normalize_path(path) != path) return false;
  fs::path p{std::string(path)};
  fs::path dir = p.parent_path();
  std::string name = dir.filename().string();
  fs::path base = dir.parent_path();
  std::string own = fmt::format("{}-", ::getpid());
  auto numbered = [&](std::string_view prefix) {
    if (!name.starts_with(prefix) || !std::string_view(name).substr(prefix.size()).starts_with(own))
      return false;
    std::string_view rest = std::string_view(name).substr(prefix.size() + own.size());
    return !rest.empty() &&
           std::all_of(rest.begin(), rest.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  };
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg && base == fs::path(xdg) / "vexmoor" / "jobs" && numbered("")) return true;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return base == tmp && numbered("vexmoor-jobs-");
}

}  // namespace vx::tools
