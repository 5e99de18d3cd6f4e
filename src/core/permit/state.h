// The permission state of one session: the places calls are compared with, the
// shared mode record, the loaded rules, what the session remembers of earlier
// decisions, the notices still to show, and the slot through which a call is
// put to the person.
//
// Thread-safety: a PermitState is used by one thread at a time (the thread of
// the session's turn). ModeCell, CheckerChoiceSlot and AskerSlot are shared
// with other threads and guard themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/money/usage.h"
#include "core/permit/mode.h"
#include "core/permit/types.h"

namespace vx::core::web {
class WebState;
}

namespace vx::core::permit {

// Bits of the mode byte.
inline constexpr uint8_t kModeMask = 0x03;
inline constexpr uint8_t kModeExplicit = 0x04;  // given by flag, environment or the person
inline constexpr uint8_t kModeProjectAsks = 0x08;

// ask when the project asks for it and the mode was not given explicitly;
// otherwise the mode bits, any value with bit 1 set counting as yolo.
[[nodiscard]] PermissionMode effective_mode(uint8_t mode_byte);

// The mode record shared by the session, the interface and other readers.
class ModeCell {
 public:
  explicit ModeCell(uint8_t byte) : byte_(byte) {}
  uint8_t byte() const { return byte_.load(std::memory_order_relaxed); }
  void set_byte(uint8_t b) { byte_.store(b, std::memory_order_relaxed); }
  PermissionMode effective() const { return effective_mode(byte()); }
  // The person (or the interface) picks a mode: it becomes explicit.
  void choose(PermissionMode mode);
  std::optional<std::string> rules_listing() const;
  void set_rules_listing(std::string text);

 private:
  std::atomic<uint8_t> byte_;
  mutable std::mutex mu_;
  std::optional<std::string> listing_;  // guarded by mu_
};

struct PermissionAsk {
  std::string id;
  std::string tool;
  std::string summary;
  std::string args;
  std::string rule;
  std::string why;
  std::string scratch;
  std::optional<std::string> gloss;
  bool offer_auto = false;
  bool offer_yolo = false;
  bool once = false;
};

struct PermissionAnswer {
  // Unanswered: the question was withdrawn or the session ended before the
  // person answered; the call is not run, and nobody refused it.
  enum class Kind : uint8_t { AllowOnce, AllowAlways, AllowAuto, AllowYolo, Refuse, Unanswered };
  Kind kind = Kind::Refuse;
  std::string reason;  // for Refuse; may be empty
};

// The answer for a decision word of the JSON-RPC and relay wires ("allow",
// "allow_always", "allow_auto", "allow_yolo"; anything else refuses).
[[nodiscard]] PermissionAnswer answer_from_word(std::string_view word, std::string_view reason);

// How a call is put to the person. Implemented by the front ends.
class PermissionAsker {
 public:
  virtual ~PermissionAsker() = default;
  // Blocks until the person answers.
  virtual PermissionAnswer ask(const PermissionAsk& question) = 0;
  virtual bool has_human() = 0;
  // The same, for a question its asker may take back (a stopped subagent's): once
  // `withdrawn` answers true the wait ends with a refusal. An asker that cannot notice
  // it waits for its answer.
  virtual PermissionAnswer ask_unless(const PermissionAsk& question,
                                      const std::function<bool()>& withdrawn) {
    (void)withdrawn;
    return ask(question);
  }
};

// A shared place for the front end's asker. The mutex is held for the whole
// of a forwarded question, so a second caller waits for the first answer.
class AskerSlot final : public PermissionAsker {
 public:
  void install(std::unique_ptr<PermissionAsker> asker);
  bool installed() const { return installed_.load(); }
  PermissionAnswer ask(const PermissionAsk& question) override;
  bool has_human() override { return human_.load(); }
  // Waits for the slot only while the question stands, so a withdrawn one blocks nobody.
  PermissionAnswer ask_unless(const PermissionAsk& question,
                              const std::function<bool()>& withdrawn) override;

 private:
  std::timed_mutex mu_;
  std::unique_ptr<PermissionAsker> asker_;  // guarded by mu_
  std::atomic<bool> human_{false};
  std::atomic<bool> installed_{false};
};

void set_permission_asker(AskerSlot& slot, std::unique_ptr<PermissionAsker> asker);

struct RememberedVerdict {
  std::string tool;
  std::string args;
  std::optional<std::string> key;  // the call's key path
  std::string reason;
  std::string message;
  std::optional<std::string> checker_label;
  bool allowed = false;
  DecidedBy by = DecidedBy::Nobody;
};

struct DeclinedCall {
  std::string tool;
  std::string args;
  std::string message;
  std::optional<std::string> kind_key;
};

// A pending checker assignment handed over by the interface.
class CheckerChoiceSlot {
 public:
  struct Pending {
    std::optional<std::string> choice;
    uint8_t effort = 6;
  };
  void put(Pending p);
  std::optional<Pending> take();

 private:
  std::mutex mu_;
  std::optional<Pending> pending_;  // guarded by mu_
};

struct KnownDir {
  std::string named;
  std::string resolved;
};

struct SideModelSlot;  // the checker's connection cache (checker module)
struct SideModelSlotDeleter {
  void operator()(SideModelSlot* s) const;
};

inline constexpr std::size_t kMaxRemembered = 256;

struct PermitState {
  // Places, fixed at construction.
  std::string project_root;
  std::optional<std::string> project_parent;
  std::optional<std::string> temp_dir;
  std::optional<std::string> config_dir;
  std::optional<std::string> home_dir;
  std::vector<KnownDir> known_dirs;

  std::shared_ptr<ModeCell> mode;
  std::optional<PermitRules> rules;
  bool reload_requested = false;
  std::shared_ptr<CheckerChoiceSlot> checker_slot;
  std::unique_ptr<SideModelSlot, SideModelSlotDeleter> checker;

  std::vector<RememberedVerdict> remembered;  // oldest first, at most kMaxRemembered
  std::vector<std::string> kind_grants;
  std::vector<std::string> notices;
  std::vector<std::string> notices_seen;

  std::unique_ptr<PermissionAsker> asker;
  std::shared_ptr<AskerSlot> asker_slot;

  uint8_t refusals_in_a_row = 0;
  uint16_t refusals_in_session = 0;
  bool asks_after_refusals = false;
  bool no_checker_noted = false;
  ai::Usage checker_usage;
  PermissionMode last_effective_mode = PermissionMode::Ask;

  // The per-batch cache of resolved call paths, keyed by tool and arguments.
  bool path_cache_on = false;
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> path_cache;

  std::vector<DeclinedCall> declined;
  std::vector<std::string> read_only_agent_types;
  // Set when the session runs as a subagent: its "person" is another model.
  // Goes into the checker's request, and withholds the addresses of that
  // person's text from the session's known addresses.
  bool is_subagent = false;
  // The session's web state: a web_fetch of an address it knows (typed by the
  // person, returned by a search) is safe; none: every fetch is judged by the rules.
  std::shared_ptr<web::WebState> web;

  PermitState();
  ~PermitState();
  PermitState(PermitState&&) noexcept;
  PermitState& operator=(PermitState&&) noexcept;
};

void install_asker_in_slot(PermitState& state, std::unique_ptr<PermissionAsker> asker);
// Queues a notice once per session.
void queue_permission_notice(PermitState& state, std::string text);

// True when a person can be asked: the boxed asker's answer, else the slot's
// answer stored at install time.
[[nodiscard]] bool person_present(PermitState& state);

// Appends to remembered, dropping the oldest entry at the bound.
void push_remembered(PermitState& state, RememberedVerdict v);
// Forgets the checker's verdicts; the person's stay.
void drop_checker_verdicts(PermitState& state);
// Empties remembered, kind grants and the declined list, and the checker's
// refusal counters (the conversation was cleared or rewound).
void forget_permit_decisions(PermitState& state);

// How notices and messages name the person's own rule file: its real path,
// with the home directory written as "~".
[[nodiscard]] std::string personal_rules_label(const PermitState& state);

// The environment-independent text for a path under the home directory.
[[nodiscard]] std::string home_relative(const PermitState& state, std::string_view path);

}  // namespace vx::core::permit
