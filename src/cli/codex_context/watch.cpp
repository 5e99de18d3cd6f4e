// Only file stamps are looked at between passes; `config.toml` is read again only after one
// changed, so an idle session costs a stat call every two seconds.
#include "cli/codex_context/watch.h"

#include <pthread.h>

#include <chrono>

#include "cli/codex_context/profiles.h"
#include "cli/codex_context/settings.h"
#include "core/accounts/account.h"
#include "tui/services/watch.h"

namespace vx::cli {
namespace {

// Kinds that stand for an outside note rather than a file, left out of the first pass.
constexpr bool first_pass_kind(std::uint8_t kind) {
  return kind != 5 && kind != 6;
}

core::UiEvent account_update(const std::string& account) {
  return core::UiEvent::notice(core::UiEvent::Kind::AccountsResult, account);
}

using Stamps = std::vector<std::optional<tui::FileStamp>>;

std::optional<tui::FileStamp> stamp_of(const tui::WatchEntry& e) {
  return tui::file_stamp(std::filesystem::path(e.directory) / e.file_name);
}

// One update per set bit, each after reading the settings again (the interface reads them
// through the session's window lookup). False when the interface has gone.
bool send_updates(const CodexWatchStart& s, std::uint16_t changed) {
  for (int bit = 0; bit <= 8; ++bit)
    if ((changed & (1u << bit)) && !s.ui->send(account_update(s.account))) return false;
  return true;
}

}  // namespace

void codex_config_watch_thread(CodexWatchStart s) {
  pthread_setname_np(pthread_self(), "vexmoor-codex-watch");
  if (auto address = core::parse_account_address(s.account))
    if (auto home = codex_home_for_account(*s.env, *address))
      s.entries.push_back({home->string(), "config.toml", 0});
  // The stamps are taken before the first update is sent: the interface reads the files when
  // that update arrives, so a write before the stamps is in what it reads, and a write after
  // them is a change the first pass sees. Stamped after the send, a write falling between the
  // interface's read and the stamp would be neither.
  Stamps stamps;
  std::uint16_t changed = 0;
  for (const tui::WatchEntry& e : s.entries) {
    stamps.push_back(stamp_of(e));
    if (first_pass_kind(e.kind)) changed |= static_cast<std::uint16_t>(1u << e.kind);
  }
  if (!s.ui->send(account_update(s.account))) return;
  if (s.entries.empty() && !s.alarm) return;
  if (!send_updates(s, changed)) return;
  const std::shared_ptr<tui::AlarmHandle> handle = tui::alarm_new(s.alarm.get());
  while (!(s.stopping && s.stopping->load())) {
    changed = 0;
    if (tui::alarm_wait(handle.get(), s.alarm.get())) changed |= 1u << 7;
    if (s.stopping && s.stopping->load()) return;
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
      auto now = stamp_of(s.entries[i]);
      if (now != stamps[i]) {
        stamps[i] = now;
        changed |= static_cast<std::uint16_t>(1u << s.entries[i].kind);
      }
    }
    if (s.alarm) {
      const std::int64_t due = s.alarm->deadline();
      const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
      if (due > 0 && wall >= due && s.alarm->clear_deadline(due)) changed |= 1u << 7;
    }
    if (!send_updates(s, changed)) return;
  }
}

std::unique_ptr<CodexConfigWatch> CodexConfigWatch::start(const platform::EnvLookup& env,
                                                          std::string account,
                                                          std::shared_ptr<core::UiChannel> ui) {
  auto address = core::parse_account_address(account);
  if (!address || address->provider != "codex" || !ui) return nullptr;
  std::unique_ptr<CodexConfigWatch> w(new CodexConfigWatch());
  w->alarm_ = std::make_shared<tui::Alarm>();
  w->stopping_ = std::make_shared<std::atomic<bool>>(false);
  CodexWatchStart s{std::move(account), capture_codex_home_env(env), std::move(ui), {}, w->alarm_,
                    w->stopping_};
  w->thread_ = std::thread(codex_config_watch_thread, std::move(s));
  return w;
}

CodexConfigWatch::~CodexConfigWatch() {
  stopping_->store(true);
  // A changed deadline wakes the waiting pass at once.
  alarm_->set_deadline(alarm_->deadline() == 1 ? 2 : 1);
  thread_.join();
}

}  // namespace vx::cli
