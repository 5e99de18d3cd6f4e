// Claude Code slot sign-in and sign-out. The registry lock is held only for the final check
// and write: the browser sign-in may take minutes.
#include "cli/claude_home/signin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "ai/money/balance_readers.h"
#include "ai/provider_failure.h"
#include "cli/agents/programs.h"
#include "cli/run/claude_backend.h"
#include "core/accounts/auth.h"
#include "core/child_env.h"
#include "core/claude_code/child.h"
#include "core/claude_code/init_exchange.h"
#include "core/claude_code/usage.h"
#include "core/session/occupancy.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/foreground_run.h"
#include "platform/process.h"
#include "platform/text/text.h"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;
namespace cc = core::claude_code;

std::atomic<uint64_t> staged_counter{0};

struct Staged {
  fs::path dir;
  std::string registry_form;
};

std::expected<Staged, std::string> make_staged_dir(const fs::path& store) {
  const fs::path profiles = store / ".profiles";
  if (auto made = ensure_slot_store_dir(profiles); !made) return std::unexpected(made.error());
  for (;;) {
    const std::string name =
        fmt::format("{}-{}-{}", platform::system_clock().wall_ns(), ::getpid(),
                    staged_counter.fetch_add(1));
    const fs::path dir = profiles / name;
    if (::mkdir(dir.c_str(), 0700) == 0) return Staged{dir, ".profiles/" + name};
    if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
}

void remove_staged(const Staged& staged) {
  std::error_code ec;
  fs::remove_all(staged.dir, ec);
}

// Runs `claude auth login --claudeai` on the person's terminal for the staged directory;
// the failure line when it did not succeed.
std::optional<std::string> run_auth_login(const platform::EnvLookup& env, const fs::path& dir) {
  platform::SpawnSpec spec;
  spec.program = claude_program_path(env);
  spec.args = {"auth", "login", "--claudeai"};
  spec.env = platform::Environment::of_process();
  core::scrub_provider_env(spec.env);
  // A browser sign-in must not be steered by a key or token of the person's shell.
  for (std::string_view name : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN",
                                "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_OAUTH_REFRESH_TOKEN"})
    spec.env.unset(name);
  spec.env.set("CLAUDE_CONFIG_DIR", dir.string());
  auto status = platform::run_in_foreground(spec.program, spec.args, spec.env);
  if (!status)
    return fmt::format("Claude Code did not start ({}); install the official Claude CLI",
                       status.error().message);
  if (!platform::exited_normally(*status) || platform::exit_code(*status) != 0)
    return fmt::format("Claude authentication failed ({})", platform::wait_status_text(*status));
  return std::nullopt;
}

bool same_email(std::string_view a, std::string_view b) {
  return platform::eq_ignore_ascii_case(a, b);
}

const ClaudeSlotRecord* record_with_alias(const std::vector<ClaudeSlotRecord>& records,
                                          std::string_view alias) {
  for (const auto& r : records)
    if (r.alias == alias) return &r;
  return nullptr;
}

bool same_binding(const ClaudeSlotRecord* a, const ClaudeSlotRecord* b) {
  if (!a || !b) return !a && !b;
  return slot_records_equal(*a, *b);
}

// The store, made and locked, with the registry read under the lock.
struct Locked {
  fs::path store;
  platform::UniqueFd lock;
  ClaudeSlotRegistry registry;
  ~Locked() { core::session::release_flock_fd(lock); }
};

std::expected<std::unique_ptr<Locked>, std::string> lock_store(const platform::EnvLookup& env) {
  auto store = claude_slot_store_dir(env);
  if (!store) return std::unexpected(std::string(kNoDataDir));
  if (auto made = ensure_slot_store_dir(*store); !made) return std::unexpected(made.error());
  auto fd = lock_slot_registry(*store);
  if (!fd) return std::unexpected(fd.error());
  auto locked = std::make_unique<Locked>();
  locked->store = *store;
  locked->lock = std::move(*fd);
  auto reg = load_slot_registry(env);
  if (!reg) return std::unexpected(reg.error());
  locked->registry = std::move(*reg);
  return locked;
}

}  // namespace

std::expected<std::string, std::string> choose_slot_alias(
    const std::vector<ClaudeSlotRecord>& records, const std::optional<std::string>& requested,
    std::string_view email) {
  std::vector<const ClaudeSlotRecord*> holders;
  for (const auto& r : records)
    if (same_email(r.email, email)) holders.push_back(&r);
  if (holders.size() == 1) return holders.front()->alias;
  if (holders.size() > 1) {
    std::string list;
    for (const auto* r : holders) {
      if (requested && r->alias == *requested) return r->alias;
      if (!list.empty()) list += ", ";
      list += r->alias;
    }
    return std::unexpected("this email matches several aliases: " + list +
                           "; retry login with an explicit matching claude-code/ALIAS");
  }
  if (requested && !record_with_alias(records, *requested)) return *requested;
  return derive_slot_alias(records, email);
}

bool slot_records_equal(const ClaudeSlotRecord& a, const ClaudeSlotRecord& b) {
  return a.number == b.number && a.alias == b.alias && a.email == b.email &&
         a.profile == b.profile && a.source == b.source;
}

SlotSignInOutcome sign_in_claude_slot(const platform::EnvLookup& env, LoginConsole& out,
                                      const std::optional<std::string>& name) {
  const SlotSignInOutcome failed{true, std::nullopt, std::nullopt};
  auto fail = [&](std::string_view line) {
    out.line(line);
    return failed;
  };
  std::optional<std::string> requested;
  if (name && !is_slot_name(*name)) return fail("not a name for a slot");
  auto snapshot = load_slot_registry(env);
  if (!snapshot) return fail(snapshot.error());
  if (name) {
    auto found = lookup_slot_record(snapshot->records, *name);
    if (auto* message = std::get_if<std::string>(&found)) return fail(*message);
    if (auto* index = std::get_if<size_t>(&found))
      requested = snapshot->records[*index].alias;
    else
      requested = *name;
  }
  auto store = claude_slot_store_dir(env);
  if (!store) return fail(kNoDataDir);
  if (auto made = ensure_slot_store_dir(*store); !made) return fail(made.error());
  auto staged = make_staged_dir(*store);
  if (!staged) return fail(staged.error());
  // Whatever fails from here on, the staged directory (with a refresh token, once the
  // program signed in) goes with it.
  auto fail_staged = [&](std::string_view line) {
    remove_staged(*staged);
    return fail(line);
  };

  out.line("Claude Code: `claude auth login --claudeai`");
  if (auto refused = run_auth_login(env, staged->dir)) return fail_staged(*refused);

  auto read = read_claude_home_email(staged->dir);
  if (!read || !*read)
    return fail_staged(
        "Claude finished without a valid account email; the previous account is unchanged");
  const std::string email = **read;
  if (auto early = choose_slot_alias(snapshot->records, requested, email); !early)
    return fail_staged(early.error());

  cc::ClaudeSettings probe = claude_code_settings("claude-code/staged-login", "claude-sonnet-5", env);
  probe.launch.env = {{"CLAUDE_CONFIG_DIR", staged->dir.string()},
                      {"CLAUDE_CODE_OAUTH_TOKEN", ""},
                      {"CLAUDE_CODE_OAUTH_REFRESH_TOKEN", ""}};
  probe.watched_paths = {(staged->dir / ".credentials.json").string(),
                         (staged->dir / ".claude.json").string()};
  probe.expected_email = email;
  probe.sign_in_command.reset();
  auto report = core::claude_init_exchange(probe);
  if (!report) return fail_staged("could not verify the staged Claude account; retry login");
  if (!same_email(report->answer.email, email) ||
      cc::check_init_account(report->answer, email))
    return fail_staged("the staged Claude probe did not confirm the signed-in email; retry login");

  std::string suffix;
  auto usage = cc::query_claude_usage(probe, false);
  if (!usage) {
    std::string text;
    ai::provider_failure_text(usage.error(), text);
    return fail_staged(text.find("the account needs a sign-in") != std::string::npos
                           ? "sign-in did not take"
                           : "could not verify the staged Claude sign-in; retry login");
  }
  if (!usage->empty())
    suffix = " · " + ai::format_balance(*usage, core::now_millis() / 1000);

  if (!is_plain_email(email) || !is_profile_text(staged->registry_form))
    return fail_staged("invalid staged Claude account");
  auto chosen = choose_slot_alias(snapshot->records, requested, email);
  if (!chosen) return fail_staged(chosen.error());

  std::optional<core::AccountAddress> address;
  {
    auto locked = lock_store(env);
    if (!locked) return fail_staged(locked.error());
    const auto& fresh = (*locked)->registry.records;
    const std::string changed = ": binding changed during login; retry";
    if (requested && !same_binding(record_with_alias(fresh, *requested),
                                   record_with_alias(snapshot->records, *requested)))
      return fail_staged("claude-code/" + *requested + changed);
    auto again = choose_slot_alias(fresh, requested, email);
    if (!again) return fail_staged(again.error());
    if (*again != *chosen)
      return fail_staged("the Claude account selection changed during login; retry");
    auto parsed = core::parse_account_address("claude-code/" + *chosen);
    if (!parsed) return fail_staged("invalid account alias");
    const std::vector<ClaudeSlotRecord>& before = snapshot->records;
    for (const auto* records : {&fresh, &before})
      if (auto l = lookup_slot_record(*records, *chosen); std::holds_alternative<std::string>(l))
        return fail_staged(std::get<std::string>(l));
    const ClaudeSlotRecord* old = record_with_alias(fresh, *chosen);
    if (!same_binding(old, record_with_alias(snapshot->records, *chosen)))
      return fail_staged("claude-code/" + *chosen + changed);

    ClaudeSlotRegistry updated = (*locked)->registry;
    ClaudeSlotRecord record{*chosen, email, staged->registry_form,
                            old ? old->source : std::nullopt, old ? old->number : 0};
    std::erase_if(updated.records, [&](const auto& r) { return r.alias == *chosen; });
    updated.records.push_back(std::move(record));
    if (auto stored = store_slot_registry((*locked)->store, (*locked)->registry, updated);
        !stored)
      return fail_staged(stored.error());
    address = std::move(*parsed);
  }

  const std::string account = address->text();
  core::store_claude_models(platform::config_dir(env), account, report->models);
  cc::forget_sign_in_failures_of(account);
  out.line(fmt::format("signed in: {} → {}{}", account, email, suffix));
  return {false, std::move(address), std::move(report->models)};
}

bool sign_out_claude_slot(const platform::EnvLookup& env, LoginConsole& out,
                          const core::AccountAddress& address) {
  auto fail = [&](std::string_view line) {
    out.line(line);
    return true;
  };
  auto reg = load_slot_registry(env);
  if (!reg) return fail(reg.error());
  if (!address.alias) return fail("no such Claude Code slot");
  auto found = lookup_slot_record(reg->records, *address.alias);
  if (auto* message = std::get_if<std::string>(&found)) return fail(*message);
  const size_t* index = std::get_if<size_t>(&found);
  if (!index) return fail("no such Claude Code slot");
  const ClaudeSlot old = resolve_claude_slots({reg->records[*index]}, env).front();

  auto locked = lock_store(env);
  if (!locked) return fail(locked.error());
  const ClaudeSlotRegistry& fresh = (*locked)->registry;
  auto again = lookup_slot_record(fresh.records, old.alias);
  if (auto* message = std::get_if<std::string>(&again)) return fail(*message);
  const size_t* at = std::get_if<size_t>(&again);
  if (!at || fresh.records[*at].email != old.email ||
      resolve_claude_slots({fresh.records[*at]}, env).front().profile_dir != old.profile_dir)
    return fail("the Claude binding changed; retry logout");
  ClaudeSlotRegistry updated = fresh;
  const ClaudeSlotRecord& record = fresh.records[*at];
  if (record.source) updated.tombstones.insert(*record.source);
  updated.tombstones.insert("own:" + record.alias);
  const std::string alias = record.alias;
  std::erase_if(updated.records, [&](const auto& r) { return r.alias == alias; });
  if (auto stored = store_slot_registry((*locked)->store, fresh, updated); !stored)
    return fail(stored.error());
  out.line(fmt::format("signed out: {} ({})", address.text(), old.email));
  return false;
}

}  // namespace vx::cli
