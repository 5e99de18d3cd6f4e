// The live state of one agent session, cut into parts by owner: the model
// choice, the conversation, the request state, the installed services and the
// tool policy. Owned and used by the turn's thread; each part says who writes
// it and what is shared with other threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ai/dialects/request.h"
#include "ai/dialects/wire.h"
#include "ai/effort.h"
#include "ai/message.h"
#include "json/jsonw.h"
#include "platform/cancel.h"
#include "platform/clock.h"

namespace vx::core {

namespace permit {
struct PermitState;
class CheckerLink;
}  // namespace permit
class BuiltinTools;
class ToolProvider;
class SnapshotJournal;
class QuestionAsker;
class CatalogQuery;
class TodoService;
class GoalCheckRunner;
class SideQuestionSlot;
struct QueuedAttachments;
struct AgentSession;

// What the session knows of the model's context window. The compaction
// threshold: top bit clear, a percentage of the window in the low 63 bits;
// top bit set, a token count; 0 in the low bits, none.
struct ContextWindowRecord {
  bool known = false;
  uint64_t window = 0;
  uint64_t compact_at = 0;
  bool learned = false;      // the window came from an earlier observation
  bool set_outside = false;  // the interactive road filled the record itself
  bool probed = false;       // the probe ran in this turn
};
inline constexpr uint64_t kCompactAtTokens = uint64_t{1} << 63;

// What a probe of the context window answers.
struct WindowProbeAnswer {
  bool known = false;
  uint64_t window = 0;
  uint64_t compact_at = 0;
  bool learned = false;
};

// What the person typed while a turn ran; the turn takes it at its next step
// boundary. Shared with the interface; guarded by its mutex.
struct TurnQueue {
  std::mutex mu;
  std::vector<std::string> texts;  // guarded by mu
  // Messages the front end keeps for after the turn (the interface's queued
  // ones): the turn does not take them, but a wait of it ends for them.
  uint32_t held = 0;  // guarded by mu

  // Whether words of the person wait for the running turn. Takes the lock.
  bool words_wait() {
    std::lock_guard lock(mu);
    return !texts.empty() || held > 0;
  }
};

// A letter the peer layer took from this session's mailbox: its id, the path
// of its file there, and its text framed for the model.
struct PeerLetter {
  std::string id;
  std::string path;
  std::string text;
  std::uint64_t at = 0;  // Unix milliseconds the sender wrote it
};

// Letters from other sessions that wait for the next turn. Shared with the
// interface and the peer bridge; guarded by its mutex.
struct PeerInbox {
  std::mutex mu;
  std::vector<std::string> letters;  // guarded by mu; framed texts without a mailbox file
  std::vector<PeerLetter> mail;      // guarded by mu; marked read when a turn takes them

  // Whether a letter waits for the turn. Takes the lock.
  bool letters_wait() {
    std::lock_guard lock(mu);
    return !letters.empty() || !mail.empty();
  }
};
class PeerRegistry;

struct MemoryHandle;

// What run setup leaves for the first assembly of the system context; taken by
// it (core/context/system_context.h).
struct ContextRequest {
  // The person's skills directory first, the project's last.
  std::vector<std::string> skill_roots;
  // Where the person's own rules file lives (the configuration directory).
  std::optional<std::string> rules_dir;
  // Byte offset in the system text where the rules and skills go.
  size_t insert_at = 0;
};
struct SkillState;

// A fingerprint of a recorded call (or failure) and how often it came back.
struct CallPrint {
  uint64_t print = 0;
  uint8_t count = 0;  // saturates at 255
};

// What the session knows of the web tools.
struct WebAccess {
  size_t search_accounts = 0;  // accounts of the search chain the web_search tool tries
};

// The tool families beside the built-in list that run setup switches on or off; the web and
// question families have theirs in ToolPolicy (offers_web_search, offers_web_fetch,
// search_automatic, questions_allowed). Whoever installs a family's service and tools later
// does so only while its switch is on: an --agent type's tool list turns off what it leaves
// out.
struct ToolFamilies {
  bool jobs = true;       // job_start, job_output, job_stop and the job table
  bool symbols = true;    // symbol and outline over the code index
  bool schedule = false;  // cron_create, cron_list, cron_delete, remind (the interactive host)
  bool books = false;     // book_search, book_read: on when the session has books
  bool peers = true;      // send_message, list_agents and the peers state
  bool memory = true;     // memory_search, memory_write and the memory store
};

// The model the session talks to and what belongs to that choice. Set by run
// setup and replaced as a whole by a model switch (core/accounts/session_account.h);
// the request builder fills the derived fields (traits, base effort, catalogue
// read) on first need. Turn thread only.
struct ChosenModel {
  std::string model;
  std::string account;  // provider[/alias]
  ai::EffortLevel effort = ai::EffortLevel::Off;
  uint64_t traits_flags = 0;  // ModelTraits flags; 0 = not worked out yet
  std::optional<std::filesystem::path> config_dir;
  // Answers questions about the account's entry in the model catalogue;
  // replaced with set_catalog_hook.
  std::shared_ptr<CatalogQuery> catalog_query;
  // The effort the conversation began with on this model; the changes since
  // are marks in the conversation.
  std::optional<ai::EffortLevel> base_effort;
  bool catalog_read = false;
  bool takes_media = true;  // the model takes images and documents at all
};

// The conversation: the system text, the history and everything kept per
// history. Written by run setup (system text), the turn loop and the request
// builder, all on the turn thread. Installing a new history replaces this
// record as a whole (core/turn/conversation_reset.h), keeping only what outlives a
// history: the system text and its parts, the person's notices, the known web
// addresses and the count of folded person messages.
struct Conversation {
  std::string system;
  // The named parts of the system text that the road adds: (name, bytes).
  std::vector<std::pair<std::string, uint64_t>> system_parts;
  std::vector<ai::Message> history;
  std::vector<std::string> pending_notes;  // for the model, put into the next user message
  std::vector<std::string> notices;        // for the person, never sent to the model
  bool history_starts_with_summary = false;
  uint64_t person_messages_folded = 0;

  // What the request builder and the server cleared from this history.
  uint64_t last_input_tokens = 0;
  uint64_t cleared_count = 0;
  uint64_t cleared_tokens = 0;
  uint64_t server_cleared_count = 0;
  uint64_t server_cleared_tokens = 0;
  // Where the effort changed within the history (message indices).
  std::vector<ai::EffortMark> effort_changes;
  std::vector<std::string> known_urls;
  // Items tools left for the next message (images a read loaded).
  std::vector<ai::ContentItem> tool_items;
  // Remembered facts told to the model in this conversation as (scope, key),
  // in the order told.
  std::vector<std::pair<uint8_t, std::string>> memory_told;

  // Recording the calls of a step. The repeated-call list lives for a turn
  // with new input from the person; the failure list is armed per such turn
  // (none: the failure note is off) and only used when the system prompt
  // offers the advisor (start_person_turn_lists).
  std::vector<CallPrint> repeated_calls;           // oldest first, at most 32
  std::optional<std::vector<CallPrint>> failures;  // at most 32
  std::set<std::string> given_instructions;        // instruction files already added
  // The sids of other sessions already named in a repository note.
  std::set<std::string> warned_peers;
};

// How requests are built and what the request step and the turn loop keep
// from request to request. Settings set by run setup; the rest written by the
// request builder, the request step and the turn loop on the turn thread, and
// read by the caller between turns.
struct RequestState {
  uint32_t output_budget = 32000;
  uint32_t request_output_limit = 0;
  uint32_t learned_output_cap = 0;
  uint64_t clear_threshold = 100000;
  std::string speed_tier_setting;
  std::string speed_tier;  // empty: standard speed
  bool fast_tier_at_limit = false;
  std::string session_id;
  bool has_compactor = false;

  // The request step and its retries.
  uint32_t retry_ceiling = 0;
  bool answer_text_shown = false;
  bool has_fallback_chain = false;
  bool follow_ups_on = false;

  // The turn loop.
  uint32_t step_limit = 200;  // 0: the wrap-up request alone
  ContextWindowRecord context_window;
  // Set by the turn when the compaction threshold was reached; for the caller.
  bool compaction_due = false;
  uint64_t compaction_percent = 0;
  // Whether the caller reads the answer text from the turn's outcome; a front
  // end that streamed the text clears it, so a long answer is not copied out
  // of the history once more.
  bool answer_wanted = true;
  // The last answer of the services' switch_due_now.
  bool switch_requested = false;
  uint32_t folds_in_turn = 0;
  ai::Wire turn_wire = ai::Wire::Anthropic;
  // A resumed session reads its attachments' bytes back at its next turn.
  bool restore_pending = false;
  // The names of the tools the last request offered: a call of any other name
  // in its reply runs nothing, whatever the session could run.
  std::vector<std::string> offered_tools;
};

// The hooks and shared services the front ends and run setup install before
// the first turn; the turn thread calls them. A service shared with another
// thread guards itself (its own mutex, or the cancel flag's atomic); none of
// these members is reassigned while a turn runs.
struct SessionServices {
  std::optional<platform::CancelFlag> cancel;
  // The clock the retry waits sleep on, for tests that must not wait; the system clock when
  // null, as the program always runs.
  const platform::Clock* clock_for_tests = nullptr;

  // Refreshes the conversation's system text before each request (rules
  // files, skills, date).
  std::function<void(AgentSession&)> assemble_context;
  // What the first assembly composes, and the skills index it leaves
  // (core/context/system_context.h).
  std::optional<ContextRequest> context_request;
  std::shared_ptr<SkillState> skill_state;

  // The built-in tools and the other tool providers; calls go to the
  // provider that lists the name, else to the built-in tools.
  std::shared_ptr<BuiltinTools> tools;
  std::shared_ptr<ToolProvider> tool_providers;
  // The permission engine's state; taken out while a step's calls are decided.
  // None: every call that passes the turn's own checks runs.
  std::shared_ptr<permit::PermitState> permit;
  // The checker model's road for calls the rules leave to it; none: the
  // session's own model judges them over the turn's backend (a checker role
  // in the settings connects through the permission state's slot instead).
  std::shared_ptr<permit::CheckerLink> checker_link;
  // The asker a front end installed for the question tool (none: the tool is
  // not offered).
  std::shared_ptr<QuestionAsker> question_asker;
  std::function<WindowProbeAnswer(std::string_view account, std::string_view model)>
      observed_window_probe;
  // Folds the history on the turn's thread, as the front end folds it (its log, its compactor,
  // its words to the person): the turn asks before a request whose history passes the known
  // window (`percent`: how full the window is) and after the provider refused a request for
  // its size (`percent` none). True when the history was folded.
  std::function<bool(AgentSession&, std::optional<uint64_t> percent)> fold_history;
  // Installed by the interactive road: whether the limits switch wants to
  // move the session now.
  std::function<bool(std::string_view account)> switch_due_now;
  std::shared_ptr<TurnQueue> queue;
  std::shared_ptr<SnapshotJournal> snapshots;
  // Forgets that the model read a file (a rewind put the file back), so that
  // it reads it again before it edits it; none: nothing is kept.
  std::function<void(const std::string& path)> forget_file_read;
  // Notes of background work (jobs with news); asked at the opening and after
  // every tool step, never waits.
  std::function<std::optional<std::string>()> wait_for_turn_input;
  // Told when the session leaves its conversation for another (a new one, or
  // one resumed): background work of the one left stops reaching the model.
  std::function<void()> conversation_left;
  // The todo list's pending note, and its rendering for a "continue" prompt.
  std::function<std::optional<std::string>()> take_todo_note;
  std::function<std::optional<std::string>()> render_todo;
  // The session's todo list, told when the history is replaced or reset.
  std::shared_ptr<TodoService> todo_list;
  // Runs a goal's check command in the shell; none: a goal's check cannot run.
  std::shared_ptr<GoalCheckRunner> goal_check;
  // Where each built request is published for a side question (/btw);
  // none: the session takes no side question (core/turn/side_question.h).
  std::shared_ptr<SideQuestionSlot> side_slot;
  // Adds an address to the web addresses the conversation has seen (the
  // session's web state); none: such addresses are not kept.
  std::function<void(std::string_view url)> remember_web_url;
  // Tells the project's code index that a turn opens: files may have changed
  // since the last one (the person's own edits), so its next query looks at
  // the tree first. None: the session has no code index.
  std::function<void()> wake_code_index;
  std::shared_ptr<PeerInbox> peers;
  // Remembered facts.
  std::shared_ptr<MemoryHandle> memory;
  // The other agent sessions of the machine (none: the session tools
  // send_message and list_agents go to the built-in tools like any name).
  std::shared_ptr<PeerRegistry> peer_registry;
  // What the person attached to the messages they queued, one entry per text.
  std::shared_ptr<QueuedAttachments> queued_attachments;
};

// Which tools the session offers and how they behave. Set by run setup (and
// the front end that installs a family's service) before the first turn;
// read by the request builder and the tools on the turn thread.
struct ToolPolicy {
  ToolFamilies families;
  std::vector<ai::ToolSpec> builtin_tools;
  std::vector<ai::ToolSpec> provider_tools;
  std::optional<WebAccess> web;
  bool search_automatic = false;
  bool official_host = false;
  bool offers_web_search = false;
  bool offers_web_fetch = false;
  // Whether run setup allows questions at all, and whether the question tool
  // has somebody to ask.
  bool questions_allowed = false;
  bool can_ask_person = false;
  bool offers_advisor = false;
  // The shell tool's deadline and the tools' output cap, as settings set them.
  std::optional<std::chrono::nanoseconds> bash_timeout;
  // How long a goal's check command may run (goal_check_timeout).
  std::chrono::seconds goal_check_timeout{1800};
  uint64_t tool_output_bytes = 0;
  // Attachments are kept by path and hash and can be read again.
  bool attachment_files = false;
  // The working directory (absolute), and the root instruction files are
  // looked up below.
  std::string working_dir;
  std::optional<std::filesystem::path> project_root;
};

struct AgentSession {
  ChosenModel choice;
  Conversation conversation;
  RequestState request;
  SessionServices services;
  ToolPolicy tooling;

  bool cancelled() const { return services.cancel && services.cancel->is_set(); }
};

// The provider part of the account: the text before its first '/'.
std::string_view account_provider(const AgentSession& s);

// Gives the session an id when its provider needs one ("saffrine", a
// "saffrine-1" model, or a session with a compactor connection).
void ensure_session_id(AgentSession& s);

}  // namespace vx::core
