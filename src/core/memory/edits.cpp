// Each save and deletion takes the scope's lock, reloads, checks the revision the person
// saw, and appends in one write; a move writes the new store before it deletes the old.
#include "core/memory/edits.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/text/unicode_space.h"

namespace vx::core::memory {
namespace {

constexpr std::string_view kCredentialForPerson =
    "not saved: it looks like a credential (a key, a token, a password=…) — secrets never go "
    "into the memory, not even yours; keep them in auth.json or the environment";

EditOutcome refused(std::string message) {
  return {false, false, std::move(message), false};
}

const MemoryFact* fact_of(const MemoryStore& store, std::string_view key) {
  for (const auto& f : store.facts) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

// Nothing when the key still stands live at the revision; else the conflict,
// with the revision it stands at now.
std::optional<EditOutcome> check_fact_revision(const MemoryStore& store, std::uint8_t scope,
                                               std::string_view key, std::uint32_t revision) {
  const MemoryFact* f = fact_of(store, key);
  std::string scope_word(scope_name(scope));
  if (f == nullptr || f->deleted) {
    return refused("`" + std::string(key) + "` was deleted meanwhile (" + scope_word +
                   ", revision " + std::to_string(f != nullptr ? f->revision : revision) + ")");
  }
  if (f->revision != revision) {
    EditOutcome changed =
        refused("`" + std::string(key) + "` was changed meanwhile (" + scope_word + ", revision " +
                std::to_string(f->revision) + " now): " + f->text);
    changed.conflict_revision = f->revision;
    return changed;
  }
  return std::nullopt;
}

EditOutcome save_fact_in_scope(MemoryHub& hub, std::uint8_t scope, const std::string& key,
                               const FactRequest& request, const std::optional<EditedFact>& edited,
                               const std::string& carried_kept,
                               std::optional<std::uint32_t> overwrite) {
  auto lock = lock_memory_scope(hub, scope);
  if (!lock) return refused(lock.error());
  std::lock_guard guard(hub.mutex);
  MemoryStore& store = hub.stores[scope];
  reload_memory_if_changed(store, scope);
  bool same_store_edit = edited && edited->scope == scope;
  if (same_store_edit) {
    if (auto conflict = check_fact_revision(store, scope, edited->key, edited->revision)) {
      return *conflict;
    }
  }
  bool rename = same_store_edit && edited->key != key;
  bool plain_revision = same_store_edit && !rename;
  const MemoryFact* holder = fact_of(store, key);
  // Saying again exactly what the key holds changes nothing, so it takes nothing from anyone.
  if (!rename && holder != nullptr && !holder->deleted &&
      holder->text == platform::trim_unicode_space(request.text) &&
      holder->source == platform::trim_unicode_space(request.source)) {
    return {true, false,
            "`" + key + "` already says that (revision " + std::to_string(holder->revision) + ")",
            false};
  }
  const bool chosen_over = overwrite && holder != nullptr && holder->revision == *overwrite;
  if (!plain_revision && holder != nullptr && !holder->deleted && !chosen_over) {
    EditOutcome taken =
        refused("`" + key + "` holds a fact already (" + std::string(scope_name(scope)) +
                ", revision " + std::to_string(holder->revision) + "): " + holder->text);
    taken.key_taken = true;
    taken.conflict_revision = holder->revision;
    return taken;
  }
  FactPlan plan = plan_fact_change(store.facts, scope, request, key, hub.project_root, rename);
  if (auto* refusal = std::get_if<Refusal>(&plan)) return refused(refusal->text);
  std::vector<MemoryRecord> records;
  if (auto* same = std::get_if<AlreadySays>(&plan)) {
    return {true, false,
            "`" + key + "` already says that (revision " + std::to_string(same->revision) + ")",
            false};
  }
  MemoryRecord record = std::get<MemoryRecord>(plan);
  if (record.kept.empty()) {
    const MemoryFact* old = rename ? fact_of(store, edited->key) : nullptr;
    record.kept = old != nullptr ? old->kept : carried_kept;
  }
  records.push_back(record);
  if (rename) {
    FactRequest gone{edited->key, "", "", true};
    FactPlan deletion =
        plan_fact_change(store.facts, scope, gone, edited->key, hub.project_root, true);
    if (auto* r = std::get_if<MemoryRecord>(&deletion)) records.push_back(*r);
  }
  if (auto appended = append_memory_records(store, scope, records); !appended) {
    return refused(appended.error());
  }
  std::string scope_word(scope_name(scope));
  if (rename) {
    return {true, true,
            "renamed `" + edited->key + "` to `" + key + "` (" + scope_word + ", revision " +
                std::to_string(record.revision) + ")",
            false};
  }
  return {true, true,
          "remembered `" + key + "` (" + scope_word + ", revision " +
              std::to_string(record.revision) + ")",
          false};
}

EditOutcome delete_fact_in_scope(MemoryHub& hub, std::uint8_t scope, const std::string& key,
                                 std::optional<std::uint32_t> expected) {
  auto lock = lock_memory_scope(hub, scope);
  if (!lock) return refused(lock.error());
  std::lock_guard guard(hub.mutex);
  MemoryStore& store = hub.stores[scope];
  reload_memory_if_changed(store, scope);
  if (expected) {
    if (auto conflict = check_fact_revision(store, scope, key, *expected)) return *conflict;
  }
  auto outcome =
      apply_fact_change(store, scope, FactRequest{key, "", "", true}, key, hub.project_root);
  if (!outcome) return refused(outcome.error());
  return {true, true, *outcome, false};
}

}  // namespace

std::string lower_key(std::string_view key) {
  std::string k(platform::trim_unicode_space(key));
  for (char& c : k) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return k;
}

std::vector<MemoryFact> list_memory_facts(MemoryHub& hub, std::optional<std::uint8_t> scope) {
  std::vector<MemoryFact> out;
  std::lock_guard lock(hub.mutex);
  for (std::uint8_t s : {kProjectScope, kGlobalScope}) {
    if (scope && *scope != s) continue;
    MemoryStore& store = hub.stores[s];
    reload_memory_if_changed(store, s);
    const std::size_t from = out.size();
    for (const MemoryFact& f : store.facts) {
      if (!f.deleted) out.push_back(f);
    }
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                     [](const MemoryFact& a, const MemoryFact& b) { return a.at > b.at; });
  }
  return out;
}

std::optional<std::string> unreadable_memory(MemoryHub& hub, std::optional<std::uint8_t> scope) {
  std::lock_guard lock(hub.mutex);
  for (std::uint8_t s : {kProjectScope, kGlobalScope}) {
    if (scope && *scope != s) continue;
    if (!hub.stores[s].unreadable.empty()) return hub.stores[s].unreadable;
  }
  return std::nullopt;
}

MemoryCounts count_memory_facts(MemoryHub& hub) {
  MemoryCounts out;
  {
    std::lock_guard lock(hub.mutex);
    for (std::uint8_t s : {kProjectScope, kGlobalScope}) {
      MemoryStore& store = hub.stores[s];
      reload_memory_if_changed(store, s);
      const auto live = static_cast<std::uint32_t>(live_fact_count(store.facts));
      (s == kProjectScope ? out.project : out.global) = live;
      for (const MemoryFact& f : store.facts)
        if (!out.newest || f.at > *out.newest) out.newest = f.at;
    }
  }
  std::lock_guard lock(hub.counter_mutex);
  std::copy(std::begin(hub.counters), std::end(hub.counters), std::begin(out.writes));
  return out;
}

std::optional<MemoryFact> find_live_fact(MemoryHub& hub, std::uint8_t scope, std::string_view key) {
  std::string k = lower_key(key);
  std::lock_guard guard(hub.mutex);
  for (std::uint8_t s : {kProjectScope, kGlobalScope}) {
    if (scope != kEitherScope && s != scope) continue;
    reload_memory_if_changed(hub.stores[s], s);
    const MemoryFact* f = fact_of(hub.stores[s], k);
    if (f != nullptr && !f->deleted) return *f;
  }
  return std::nullopt;
}

EditOutcome remember_fact(MemoryHub& hub, const RememberRequest& request) {
  auto key = normalize_memory_key(request.key);
  if (!key) return refused(key.error());
  std::string source(platform::trim_unicode_space(request.source));
  if (source.empty()) source = "person";
  FactRequest fact{*key, request.text, source, false};
  if (auto refusal = check_new_fact(fact, hub.config_dir)) {
    return refused(*refusal == "not remembered: it contains what looks like a credential"
                       ? std::string(kCredentialForPerson)
                       : *refusal);
  }
  std::optional<EditedFact> edited = request.edited;
  if (edited) edited->key = lower_key(edited->key);
  EditOutcome outcome;
  if (edited && edited->scope != request.scope) {
    std::string kept;
    {
      auto lock = lock_memory_scope(hub, edited->scope);
      if (!lock) return refused(lock.error());
      std::lock_guard guard(hub.mutex);
      MemoryStore& from = hub.stores[edited->scope];
      reload_memory_if_changed(from, edited->scope);
      if (auto conflict = check_fact_revision(from, edited->scope, edited->key, edited->revision)) {
        return *conflict;
      }
      kept = fact_of(from, edited->key)->kept;
    }
    EditOutcome saved =
        save_fact_in_scope(hub, request.scope, *key, fact, std::nullopt, kept, request.overwrite);
    if (!saved.done) return saved;
    EditOutcome gone = delete_fact_in_scope(hub, edited->scope, edited->key, edited->revision);
    if (!gone.done) {
      outcome = refused(saved.message + ", but `" + edited->key + "` stays in the " +
                        std::string(scope_name(edited->scope)) + " memory: " + gone.message);
    } else {
      outcome = {true, true,
                 "moved `" + edited->key + "` from the " + std::string(scope_name(edited->scope)) +
                     " memory to the " + std::string(scope_name(request.scope)) + " one as `" +
                     *key + "`",
                 false};
    }
  } else {
    outcome = save_fact_in_scope(hub, request.scope, *key, fact, edited, "", request.overwrite);
  }
  if (outcome.done && outcome.changed) {
    count_memory_write(hub, edited ? kPersonChanged : kPersonAdded);
  }
  if (outcome.done && edited) {
    log_person_edit(hub, {edited->scope, edited->key, request.scope, *key});
  }
  if (outcome.done) notify_memory_changed(hub);
  return outcome;
}

EditOutcome forget_fact(MemoryHub& hub, std::uint8_t scope, std::string_view key,
                        std::optional<std::uint32_t> expected_revision) {
  std::string k = lower_key(key);
  if (scope == kEitherScope) {
    auto live = find_live_fact(hub, kEitherScope, k);
    if (!live) return refused("no fact `" + k + "` in the memory");
    scope = live->scope;
  }
  EditOutcome outcome = delete_fact_in_scope(hub, scope, k, expected_revision);
  if (outcome.done) {
    outcome.changed = false;
    count_memory_write(hub, kPersonDeleted);
    log_person_edit(hub, {scope, k, scope, std::nullopt});
    notify_memory_changed(hub);
  }
  return outcome;
}

namespace {

void leave_outcome(MemoryHub& hub, EditOutcome outcome) {
  {
    std::lock_guard lock(hub.outcome_mutex);
    hub.last_outcome = std::move(outcome);
  }
  notify_memory_changed(hub);
}

// Each edit thread holds its own reference to the hub, so the interface may end first.
bool spawn_edit(const std::shared_ptr<MemoryHub>& hub, std::function<EditOutcome(MemoryHub&)> run) {
  try {
    std::thread([hub, run = std::move(run)] { leave_outcome(*hub, run(*hub)); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

bool spawn_remember_fact(const std::shared_ptr<MemoryHub>& hub, RememberRequest request) {
  return spawn_edit(
      hub, [request = std::move(request)](MemoryHub& h) { return remember_fact(h, request); });
}

bool spawn_forget_fact(const std::shared_ptr<MemoryHub>& hub, std::uint8_t scope, std::string key,
                       std::optional<std::uint32_t> expected_revision) {
  return spawn_edit(hub, [scope, key = std::move(key), expected_revision](MemoryHub& h) {
    return forget_fact(h, scope, key, expected_revision);
  });
}

std::optional<EditOutcome> take_edit_outcome(MemoryHub& hub) {
  std::lock_guard lock(hub.outcome_mutex);
  return std::exchange(hub.last_outcome, std::nullopt);
}

}  // namespace vx::core::memory
