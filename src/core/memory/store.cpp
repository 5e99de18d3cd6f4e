// Every write happens under the scope directory's lock after a reload, so two processes
// never hand out one revision; an append that fails midway is cut back so the file never
// ends in half a line that would swallow the next record.
#include "core/memory/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/accounts/auth.h"
#include "core/permit/secret.h"
#include "platform/fd_write.h"
#include "platform/files.h"
#include "platform/text/unicode_space.h"
#include "platform/unique_fd.h"

namespace vx::core::memory {
namespace {

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::int64_t now_seconds() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms / 1000;
}

bool is_quote_or_space(char c) {
  return c == ' ' || c == '"' || c == '\'';
}

bool names_a_credential(std::string_view joined) {
  std::string lower(joined);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  static constexpr std::array<std::string_view, 8> kWords{
      "password", "passwd", "secret", "token", "api_key", "apikey", "api-key", "bearer"};
  for (std::string_view word : kWords) {
    for (std::size_t at = lower.find(word); at != std::string::npos;
         at = lower.find(word, at + 1)) {
      std::size_t i = at + word.size();
      while (i < lower.size() && is_quote_or_space(lower[i])) ++i;
      bool separator = i < lower.size() && (lower[i] == '=' || lower[i] == ':');
      if (!separator && word != "bearer") continue;
      if (separator) ++i;
      while (i < lower.size() && is_quote_or_space(lower[i])) ++i;
      std::size_t end = lower.find_first_of("\t\n\f\r \"',", i);
      if (end == std::string::npos) end = lower.size();
      if (end - i >= 12) return true;
    }
  }
  return false;
}

bool holds_stored_secret(std::string_view joined, const std::filesystem::path& config_dir) {
  auto store = read_auth_json(config_dir);
  if (!store) return false;
  for (const auto& account : store->accounts) {
    std::string_view secret;
    if (const auto* key = account.api_key()) {
      secret = *key;
    } else if (const auto* oauth = std::get_if<OAuthCredential>(&account.credential)) {
      secret = oauth->access;
    }
    secret = platform::trim_unicode_space(secret);
    if (secret.size() >= 12 && joined.find(secret) != std::string_view::npos) return true;
  }
  return false;
}

void apply_record(MemoryStore& store, std::uint8_t scope, const MemoryRecord& record) {
  for (auto& fact : store.facts) {
    if (fact.key == record.key) {
      fact = fact_from_record(record, scope, store.words);
      return;
    }
  }
  store.facts.push_back(fact_from_record(record, scope, store.words));
}

std::string system_error(int err) {
  return platform::file_error_reason(err);
}

// Rewrites the file with its live facts alone when dead lines outnumber them well.
void compact_if_due(MemoryStore& store) {
  std::size_t live = live_fact_count(store.facts);
  if (store.lines <= 2 * live + 64) return;
  std::string text;
  for (const auto& fact : store.facts) {
    if (!fact.deleted) text += write_memory_record(fact_to_record(fact));
  }
  if (!platform::write_atomically(*store.path, text, true)) return;
  std::erase_if(store.facts, [](const MemoryFact& f) { return f.deleted; });
  store.lines = live;
  store.stamp = memory_file_stamp(*store.path);
}

}  // namespace

std::optional<FileStamp> memory_file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

void set_memory_paths(MemoryHub& hub, const std::optional<std::filesystem::path>& data_dir,
                      bool global_on) {
  hub.stores[kProjectScope].path.reset();
  hub.stores[kGlobalScope].path.reset();
  hub.global_off = !global_on;
  if (data_dir) {
    hub.stores[kProjectScope].path =
        platform::project_memory_dir(*data_dir, hub.project_root.string());
  }
  if (global_on && hub.config_dir) hub.stores[kGlobalScope].path = *hub.config_dir / "memory.jsonl";
}

std::shared_ptr<MemoryHub> build_memory_hub(
    const MemorySettings& settings, const std::filesystem::path& project_root,
    const std::optional<std::filesystem::path>& data_dir,
    const std::optional<std::filesystem::path>& config_dir) {
  if (!settings.on) return nullptr;
  auto hub = std::make_shared<MemoryHub>();
  hub->project_root = project_root;
  hub->config_dir = config_dir;
  set_memory_paths(*hub, data_dir, settings.global_on);
  if (!hub->stores[kProjectScope].path && !hub->stores[kGlobalScope].path) return nullptr;
  hub->recall_count = settings.recall_count;
  hub->recall_bytes = settings.recall_bytes;
  hub->model_may_write = settings.model_may_write;
  return hub;
}

std::expected<std::string, std::string> normalize_memory_key(std::string_view key) {
  std::string k(platform::trim_unicode_space(key));
  for (char& c : k) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  bool ok = k.size() >= 3 && k.size() <= 100 && k.find('.') != std::string::npos &&
            k.front() != '.' && k.back() != '.';
  for (char c : k) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '/' || c == '_');
  }
  if (!ok) {
    return std::unexpected("key `" + k +
                           "`: area.topic — ASCII letters, digits and . - _ /, at most 100 bytes, "
                           "e.g. build.musl");
  }
  return k;
}

std::optional<std::string> check_new_fact(const FactRequest& request,
                                          const std::optional<std::filesystem::path>& config_dir) {
  std::string_view text = platform::trim_unicode_space(request.text);
  std::string_view source = platform::trim_unicode_space(request.source);
  if (text.empty()) return "text: one assertion is needed";
  if (source.empty()) return "source: name where it comes from — path:line, a commit, a doc";
  if (std::size_t n = char_count(text); n > kMostTextChars) {
    return "text: " + std::to_string(n) +
           " characters, at most 600: shorten it, or split distinct assertions into keys of "
           "their own";
  }
  if (char_count(source) > kMostSourceChars) return "source: at most 240 characters";
  std::string joined = request.key + " " + std::string(text) + " " + std::string(source);
  if (permit::contains_secret(joined) || names_a_credential(joined) ||
      (config_dir && holds_stored_secret(joined, *config_dir))) {
    return "not remembered: it contains what looks like a credential";
  }
  return std::nullopt;
}

std::string memory_off_text(const MemoryHub& hub, std::uint8_t scope) {
  if (scope == kGlobalScope && hub.global_off)
    return "the global memory is off: settings.toml has memory_global = \"off\"";
  return "the " + std::string(scope_name(scope)) + " memory is off";
}

std::expected<platform::FileLock, std::string> lock_memory_scope(MemoryHub& hub,
                                                                 std::uint8_t scope) {
  std::optional<std::filesystem::path> path;
  {
    std::lock_guard lock(hub.mutex);
    path = hub.stores[scope].path;
  }
  if (!path) return std::unexpected(memory_off_text(hub, scope));
  std::filesystem::path dir = path->has_parent_path() ? path->parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("could not make " + dir.string() + ": " + ec.message());
  auto held = platform::open_lock_file(dir, "the memory", std::chrono::seconds(10));
  if (!held) return std::unexpected(held.error().message);
  return std::move(*held);
}

bool reload_memory_if_changed(MemoryStore& store, std::uint8_t scope) {
  if (!store.path) return false;
  store.looked = true;
  auto now = memory_file_stamp(*store.path);
  if (now == store.stamp) return false;
  store.facts.clear();
  store.lines = 0;
  store.stamp = now;
  store.unreadable.clear();
  if (!now) return true;
  auto text = platform::read_file_text(*store.path, kMemoryFileBytes);
  if (!text) {
    store.stamp.reset();
    store.unreadable = std::move(text.error().message);
    return true;
  }
  store.facts = resolve_memory_text(*text, scope, &store.lines, store.words);
  return true;
}

std::size_t live_fact_count(const std::vector<MemoryFact>& facts) {
  return static_cast<std::size_t>(
      std::count_if(facts.begin(), facts.end(), [](const MemoryFact& f) { return !f.deleted; }));
}

FactPlan plan_fact_change(const std::vector<MemoryFact>& facts, std::uint8_t scope,
                          const FactRequest& request, std::string_view key,
                          const std::filesystem::path& project_root, bool over_limit) {
  const MemoryFact* found = nullptr;
  for (const auto& f : facts) {
    if (f.key == key) found = &f;
  }
  bool live = found != nullptr && !found->deleted;
  std::string scope_word(scope_name(scope));
  std::string_view text = platform::trim_unicode_space(request.text);
  std::string_view source = platform::trim_unicode_space(request.source);
  if (request.deleted && !live) {
    return Refusal{"no fact `" + std::string(key) + "` to delete in the " + scope_word + " memory"};
  }
  if (!request.deleted && live && found->text == text && found->source == source) {
    return AlreadySays{found->revision};
  }
  if (!request.deleted && !live && !over_limit && live_fact_count(facts) >= kMostLiveFacts) {
    return Refusal{"the " + scope_word +
                   " memory is full (500 facts): delete stale ones (deleted: true) or fold this "
                   "into an existing key"};
  }
  MemoryRecord r;
  r.key = std::string(key);
  r.revision = found == nullptr ? 1 : found->revision + 1;
  r.at = now_seconds();
  r.deleted = request.deleted;
  if (!request.deleted) {
    r.text = std::string(text);
    r.source = std::string(source);
    r.stamp = source_file_stamp(source, project_root);
    if (live) r.kept = found->kept;
  }
  return r;
}

std::expected<void, std::string> append_memory_records(MemoryStore& store, std::uint8_t scope,
                                                       const std::vector<MemoryRecord>& records) {
  if (!store.path) return std::unexpected("this memory is off");
  if (!store.unreadable.empty()) return std::unexpected(store.unreadable);
  const std::string path = store.path->string();
  auto failed = [&](int err) -> std::expected<void, std::string> {
    return std::unexpected("could not write " + path + ": " + system_error(err));
  };
  // Non-blocking, so that a pipe put in the file's place without a reader
  // fails at once rather than holding the writer.
  platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) return failed(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  std::string buffer;
  // A line cut by a crash or a full disk would glue to this one: start on a line of our own.
  if (st.st_size > 0) {
    char last = 0;
    int rd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (rd >= 0) {
      if (::pread(rd, &last, 1, st.st_size - 1) == 1 && last != '\n') buffer += '\n';
      ::close(rd);
    }
  }
  for (const auto& r : records) buffer += write_memory_record(r);
  if (auto written = platform::write_fully(fd.get(), buffer); !written) {
    // Cut back what part of the buffer got in, so no half record stays behind.
    (void)::ftruncate(fd.get(), st.st_size);
    return failed(written.error().sys_errno != 0 ? written.error().sys_errno : EIO);
  }
  fd.reset();
  store.lines += records.size();
  for (const auto& r : records) apply_record(store, scope, r);
  store.stamp = memory_file_stamp(*store.path);
  compact_if_due(store);
  return {};
}

std::expected<std::string, std::string> apply_fact_change(
    MemoryStore& store, std::uint8_t scope, const FactRequest& request, std::string_view key,
    const std::filesystem::path& project_root) {
  FactPlan plan = plan_fact_change(store.facts, scope, request, key, project_root, false);
  if (auto* refusal = std::get_if<Refusal>(&plan)) return std::unexpected(refusal->text);
  if (auto* same = std::get_if<AlreadySays>(&plan)) {
    return "`" + std::string(key) + "` already says that (revision " +
           std::to_string(same->revision) + ")";
  }
  const auto& record = std::get<MemoryRecord>(plan);
  if (auto appended = append_memory_records(store, scope, {record}); !appended) {
    return std::unexpected(appended.error());
  }
  std::string scope_word(scope_name(scope));
  if (record.deleted) return "deleted `" + record.key + "` from the " + scope_word + " memory";
  return "remembered `" + record.key + "` (" + scope_word + ", revision " +
         std::to_string(record.revision) + ")";
}

void count_memory_write(MemoryHub& hub, MemoryCounter which) {
  std::lock_guard lock(hub.counter_mutex);
  ++hub.counters[which];
}

void log_person_edit(MemoryHub& hub, PersonEdit edit) {
  std::lock_guard lock(hub.edit_log_mutex);
  hub.edit_log.push_back(std::move(edit));
}

void notify_memory_changed(MemoryHub& hub) {
  std::lock_guard lock(hub.listener_mutex);
  if (hub.listener) hub.listener();
}

std::expected<std::string, std::string> write_fact(MemoryHub& hub, std::uint8_t scope,
                                                   const FactRequest& request) {
  auto key = normalize_memory_key(request.key);
  if (!key) return std::unexpected(key.error());
  if (!request.deleted) {
    if (auto refusal = check_new_fact(request, hub.config_dir)) return std::unexpected(*refusal);
  }
  auto lock = lock_memory_scope(hub, scope);
  if (!lock) return std::unexpected(lock.error());
  std::expected<std::string, std::string> outcome;
  bool was_live = false;
  std::uint32_t revision_before = 0, revision_after = 0;
  {
    std::lock_guard guard(hub.mutex);
    MemoryStore& store = hub.stores[scope];
    reload_memory_if_changed(store, scope);
    auto live_revision = [&] {
      for (const auto& f : store.facts)
        if (f.key == *key) return f.deleted ? 0u : f.revision;
      return 0u;
    };
    revision_before = live_revision();
    was_live = revision_before != 0;
    outcome = apply_fact_change(store, scope, request, *key, hub.project_root);
    revision_after = live_revision();
  }
  if (revision_before != revision_after) {
    count_memory_write(hub, !was_live        ? kModelAdded
                            : revision_after ? kModelChanged
                                             : kModelDeleted);
  }
  notify_memory_changed(hub);
  return outcome;
}

}  // namespace vx::core::memory
