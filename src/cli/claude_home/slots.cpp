// The slot actions of `login claude-code/...` and `logout claude-code/...`.
#include "cli/claude_home/slots.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/session/occupancy.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::cli {
namespace {

// Names between commas and white space; empty pieces dropped.
std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> names;
  std::string current;
  for (size_t i = 0; i < text.size();) {
    const size_t from = i;
    const char32_t cp = platform::decode_utf8_lenient(text, i);
    if (cp == ',' || platform::is_unicode_space(cp)) {
      if (!current.empty()) names.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(from, i - from));
    }
  }
  if (!current.empty()) names.push_back(std::move(current));
  return names;
}

SlotSignInOutcome failed_with(LoginConsole& out, std::string_view line) {
  out.line(line);
  return {true, std::nullopt, std::nullopt};
}

SlotSignInOutcome import_slots(const platform::EnvLookup& env, LoginConsole& out) {
  auto store = claude_slot_store_dir(env);
  if (!store) return failed_with(out, kNoDataDir);
  if (auto made = ensure_slot_store_dir(*store); !made) return failed_with(out, made.error());
  auto lock = lock_slot_registry(*store);
  if (!lock) return failed_with(out, lock.error());
  auto reg = load_slot_registry(env);
  std::expected<void, std::string> stored;
  if (reg) stored = store_slot_registry(*store, *reg, *reg);
  core::session::release_flock_fd(*lock);
  if (!reg) return failed_with(out, reg.error());
  if (!stored) return failed_with(out, stored.error());
  const auto count = std::count_if(reg->records.begin(), reg->records.end(),
                                   [](const auto& r) { return !r.profile; });
  out.line(fmt::format(
      "{} imported metadata slots; `login claude-code/!` signs them in", count));
  return {};
}

SlotSignInOutcome sign_in_missing(const platform::EnvLookup& env, LoginConsole& out) {
  std::vector<std::string> aliases;
  for (const ClaudeSlot& slot : list_claude_slots(env))
    if (!claude_slot_signed_in(slot)) aliases.push_back(slot.alias);
  if (aliases.empty()) {
    out.line("every slot is signed in");
    return {};
  }
  return sign_in_claude_slots(env, out, aliases);
}

}  // namespace

SlotSignInOutcome manage_claude_slots(std::string_view argument, const platform::EnvLookup& env,
                                      LoginConsole& out, SlotCommand command) {
  if (command == SlotCommand::Login && argument.starts_with("claude-code/")) {
    const auto names = split_names(argument.substr(12));
    if (names.size() >= 2) return sign_in_claude_slots(env, out, names);
    if (names.size() == 1) {
      const std::string& only = names.front();
      if (only == "+") return sign_in_claude_slot(env, out, std::nullopt);
      if (only == "!") return sign_in_missing(env, out);
      if (only == "<") return import_slots(env, out);
      if (only == "?") return {print_claude_slots(env, out), std::nullopt, std::nullopt};
    }
  }
  auto address = core::parse_account_address(argument);
  if (!address) return failed_with(out, "not a name for a slot");
  if (command == SlotCommand::Logout)
    return {sign_out_claude_slot(env, out, *address), std::nullopt, std::nullopt};
  if (!address->alias) return sign_in_claude_slot(env, out, std::nullopt);
  auto reg = load_slot_registry(env);
  if (!reg) return failed_with(out, reg.error());
  auto found = lookup_slot_record(reg->records, *address->alias);
  if (auto* message = std::get_if<std::string>(&found)) return failed_with(out, *message);
  return sign_in_claude_slot(env, out, address->alias);
}

SlotSignInOutcome sign_in_claude_slots(const platform::EnvLookup& env, LoginConsole& out,
                                       const std::vector<std::string>& names) {
  size_t done = 0;
  SlotSignInOutcome last;
  for (size_t i = 0; i < names.size(); ++i) {
    out.line(fmt::format("[{}/{}] {}", i + 1, names.size(), names[i]));
    auto one = sign_in_claude_slot(
        env, out, names[i] == "+" ? std::nullopt : std::optional<std::string>(names[i]));
    if (one.failed) continue;
    ++done;
    last.account = std::move(one.account);
  }
  out.line(fmt::format("{} of {} signed in", done, names.size()));
  if (done != names.size()) return {true, std::nullopt, std::nullopt};
  return last;
}

bool print_claude_slots(const platform::EnvLookup& env, LoginConsole& out) {
  auto reg = load_slot_registry(env);
  if (!reg) {
    out.line(reg.error());
    return true;
  }
  size_t signed_out = 0;
  const auto slots = resolve_claude_slots(reg->records, env);
  for (const ClaudeSlot& slot : slots) {
    const bool in = claude_slot_signed_in(slot);
    if (!in) ++signed_out;
    out.line(fmt::format("claude-code/{}  {}  {}{}", slot.alias, slot.email,
                         in ? "signed in" : "signed out",
                         slot.profile_dir ? "" : "  (imported metadata; login required)"));
  }
  out.line(fmt::format("{} slots, {} signed out", slots.size(), signed_out));
  return false;
}

}  // namespace vx::cli
