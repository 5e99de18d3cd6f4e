// The runs of one batch are driven from the calling turn's thread: readers on their own
// threads only send (position, event) on the batch's channel, and the driving loop wakes at
// least every 100 ms to apply events, watch for stops and idleness and start queued calls.
#include "cli/task/task.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "cli/accounts/credentials.h"
#include "cli/options.h"
#include "cli/run/resolve.h"
#include "cli/task/calls.h"
#include "cli/task/events.h"
#include "cli/task/relay.h"
#include "core/account_keys.h"
#include "core/accounts/account.h"
#include "core/env.h"
#include "core/limits/limit_table.h"
#include "core/providers/extra.h"
#include "core/providers/server_items.h"
#include "platform/channel.h"
#include "platform/fd_write.h"
#include "platform/process.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "platform/thread.h"
#include "tools/fs.h"
#include "tools/output_cap.h"

namespace vx::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kAnswerMax = 65536;
constexpr auto kStopGrace = std::chrono::milliseconds(500);
constexpr auto kPass = std::chrono::milliseconds(100);
constexpr std::string_view kCancelled = kSubagentCancelled;

struct Message {
  size_t pos = 0;
  ChildEvent event;
};
using EventChannel = platform::Channel<Message>;

struct Run {
  size_t pos = 0;
  platform::Child child;
  std::thread out_reader, err_reader;
  std::shared_ptr<ChildStderr> err = std::make_shared<ChildStderr>();
  std::string account;  // the account it runs on, when its command line says
  std::string answer;
  // The bytes of answer the subagent streamed, kept or not: past kAnswerMax the answer is
  // cut, and the parent and the person are told so and how long it was.
  uint64_t answer_streamed = 0;
  std::string current_tool;
  std::optional<std::string> last_error;
  Clock::time_point started, last_activity;
  std::optional<Clock::time_point> stop_time;
  std::chrono::milliseconds idle{std::chrono::seconds(300)};
  // Set once the stop begins or the run is finished: a relayed question is then withdrawn.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  // The parent's asker, when it can answer this child's questions (it holds its input).
  std::shared_ptr<core::permit::AskerSlot> reply_slot;
  uint32_t in_flight = 0;
  // An in-process run instead of a child: its thread, its cancel flag and letter inbox, and
  // its exit status once the thread has ended.
  bool in_process = false;
  platform::Thread thread;
  platform::CancelFlag cancel;
  std::shared_ptr<core::TurnQueue> letters;
  std::shared_ptr<std::atomic<int>> status = std::make_shared<std::atomic<int>>(-1);
  bool holds_stdin = false;
  bool forward_todo = false;  // a lone subagent's todo list is shown; a batch member's is not
  bool done = false;
  bool stopping = false;
};

void read_child_stdout(std::shared_ptr<EventChannel> channel, size_t pos, int fd) {
  read_child_lines(fd, [&](std::string_view line) {
    if (auto e = parse_subagent_event(line)) channel->send(Message{pos, std::move(*e)});
  });
  Message end{pos, {}};
  end.event.kind = ChildEvent::Kind::End;
  channel->send(std::move(end));
}

// Whole milliseconds with an optional "+"; 300 s when absent or not a number.
std::chrono::milliseconds idle_of(const std::optional<std::string>& value) {
  if (!value) return std::chrono::seconds(300);
  std::string_view s = *value;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::chrono::seconds(300);
  uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9' || v > (UINT64_MAX - 9) / 10) return std::chrono::seconds(300);
    v = v * 10 + static_cast<uint64_t>(ch - '0');
  }
  return std::chrono::milliseconds(v);
}

// The idle timeout comes out of the command's environment: the child never sees it.
std::chrono::milliseconds take_idle(SubagentCommand& command) {
  std::optional<std::string> idle_text;
  bool idle_seen = false;
  std::erase_if(command.env, [&](const auto& entry) {
    if (entry.first != "VEXMOOR_TASK_IDLE_MS") return false;
    if (!idle_seen) idle_text = entry.second;
    idle_seen = true;
    return true;
  });
  return idle_of(idle_text);
}

// The account a command runs on: the argument after its first "--provider"; else the account
// of its first "--model" choice; else none.
std::string account_of(const std::vector<std::string>& args) {
  auto after = [&](std::string_view flag) -> const std::string* {
    for (size_t i = 0; i + 1 < args.size() && args[i] != "--"; ++i)
      if (args[i] == flag) return &args[i + 1];
    return nullptr;
  };
  if (const std::string* provider = after("--provider")) return *provider;
  if (const std::string* model = after("--model"))
    if (auto choice = core::parse_model_choice(*model); choice && choice->account)
      return choice->account->text();
  return {};
}

// The provider of the account the child runs on, as the child resolves it from its own
// arguments; empty when it cannot be told.
std::string provider_of_child(const std::vector<std::string>& args) {
  if (auto named = core::parse_account_address(account_of(args))) return named->provider;
  auto options = parse_args(args);
  if (!options) return {};
  AuthStoreCache cache(core::process_env());
  auto resolved = resolve_account(*options, std::nullopt, std::nullopt, cache);
  return resolved ? resolved->account.provider : std::string();
}

// The environment a subagent's process starts with: this process's with the command's changes.
platform::Environment subagent_environment(const SubagentCommand& command) {
  platform::Environment env = platform::Environment::of_process();
  for (const auto& [name, value] : command.env) {
    if (value)
      env.set(name, *value);
    else
      env.unset(name);
  }
  env.unset("VEXMOOR_TASK_IDLE_MS");
  // The child speaks to one account: the parent's keys for the others are none of its
  // business, nor of the commands its model runs.
  core::scrub_other_accounts_env(env, provider_of_child(command.args));
  return env;
}

// The same run on a thread of this process; it hands its lines over as a child's reader would.
std::expected<std::unique_ptr<Run>, std::string> spawn_in_process(
    SubagentCommand command, size_t pos, const std::shared_ptr<EventChannel>& channel,
    const std::shared_ptr<core::permit::AskerSlot>& slot) {
  auto run = std::make_unique<Run>();
  run->pos = pos;
  run->in_process = true;
  run->account = account_of(command.args);
  run->idle = take_idle(command);
  auto options = parse_args(command.args);
  if (!options) return std::unexpected("subagent failed to start: " + options.error());
  if (command.stdin_text) {
    options->prompt = std::move(*command.stdin_text);
    options->prompt_from_stdin = true;
  }
  run->letters = std::make_shared<core::TurnQueue>();
  // Its commands see what they would see under a child process of its own.
  auto child_env = std::make_shared<const platform::Environment>(subagent_environment(command));
  InlineRun body{std::move(*options),
                 std::move(command.env),
                 std::move(child_env),
                 run->cancel,
                 run->letters,
                 slot,
                 [channel, pos](std::string_view line) {
                   if (auto e = parse_subagent_event(line))
                     channel->send(Message{pos, std::move(*e)});
                 }};
  auto thread = platform::Thread::start(
      "subagent", 0, [body = std::move(body), status = run->status, channel, pos]() mutable {
        status->store(run_inline_subagent(std::move(body)));
        Message end{pos, {}};
        end.event.kind = ChildEvent::Kind::End;
        channel->send(std::move(end));
      });
  if (!thread)
    return std::unexpected("subagent failed to start: " +
                           std::string(std::strerror(thread.error())));
  run->thread = std::move(*thread);
  run->started = run->last_activity = Clock::now();
  return run;
}

std::expected<std::unique_ptr<Run>, std::string> spawn_subagent(
    SubagentCommand command, size_t pos, const std::shared_ptr<EventChannel>& channel,
    const std::shared_ptr<core::permit::AskerSlot>& slot) {
  auto run = std::make_unique<Run>();
  run->pos = pos;
  platform::SpawnSpec spec;
  spec.program = command.program;
  spec.args = command.args;
  spec.cwd = command.cwd;
  run->account = account_of(command.args);
  run->idle = take_idle(command);
  spec.env = subagent_environment(command);
  spec.in = platform::Stdio::Pipe;
  spec.out = platform::Stdio::Pipe;
  spec.err = platform::Stdio::Pipe;
  auto child = platform::spawn(spec);
  if (!child) return std::unexpected("subagent failed to start: " + child.error().message);
  run->child = std::move(*child);
  platform::Child& c = run->child;
  if (!c.stdout_pipe() || !c.stderr_pipe() || !c.stdin_pipe()) {
    c.signal_group(SIGKILL);
    (void)c.wait();
    return std::unexpected(std::string("subagent started without input/output pipes"));
  }
  if (command.stdin_text) {
    // The prompt goes in whole, then the input ends: such a child reads no letters.
    std::thread([fd = c.stdin_pipe().release(), text = std::move(*command.stdin_text)] {
      (void)platform::write_fully(fd, text);
      ::close(fd);
    }).detach();
  } else {
    run->holds_stdin = true;
    if (slot && slot->has_human()) run->reply_slot = slot;
  }
  run->out_reader = std::thread(read_child_stdout, channel, pos, c.stdout_pipe().release());
  run->err_reader = std::thread(read_child_stderr, run->err, c.stderr_pipe().release());
  run->started = run->last_activity = Clock::now();
  return run;
}

void append_answer(std::string& answer, std::string_view piece, uint64_t& streamed) {
  streamed += piece.size();
  // A line the model ended with CR LF ends with LF alone, also where the pieces part
  // between the two: a CR kept would show as a stray mark in every result it reaches.
  if (piece.starts_with('\n') && answer.ends_with('\r')) answer.pop_back();
  if (answer.size() >= kAnswerMax) return;
  if (piece.size() > kAnswerMax - answer.size()) {
    piece = piece.substr(0, kAnswerMax - answer.size());
    // Cut at the last character boundary that fits.
    piece = piece.substr(0, platform::utf8_valid_prefix(piece));
  }
  for (size_t at; (at = piece.find("\r\n")) != std::string_view::npos;) {
    answer.append(piece.substr(0, at));
    piece.remove_prefix(at + 1);
  }
  answer.append(piece);
}

// Writes to a child's input are best effort: a child that has gone will not read them.
void write_to_child(Run& run, std::string_view line) {
  if (run.holds_stdin) (void)platform::write_fully(run.child.stdin_pipe().get(), line);
}

// The question goes to the parent's asker on a thread of its own, so the batch keeps being
// driven while the person thinks; the answer comes back on the batch's channel.
void relay_question(Run& run, ChildEvent& e, const std::shared_ptr<EventChannel>& channel) {
  const core::permit::PermissionAnswer deny{core::permit::PermissionAnswer::Kind::Refuse, {}};
  if (!run.reply_slot || !e.question) {
    write_to_child(run, answer_line(e.ask, deny));
    return;
  }
  ++run.in_flight;
  auto thread =
      platform::Thread::start("vexmoor-taskask", 0,
                              [channel, slot = run.reply_slot, ended = run.ended, pos = run.pos,
                               number = e.ask, question = std::move(*e.question)] {
                                const auto answer = relay_ask_to_parent(
                                    slot.get(), question, [&ended] { return ended->load(); });
                                Message m{pos, {}};
                                m.event.kind = ChildEvent::Kind::ReplyLine;
                                m.event.text = answer_line(number, answer);
                                (void)channel->send(std::move(m));
                              });
  if (thread) {
    thread->detach();
    return;
  }
  // Nobody can be asked: the child must not wait for an answer that never comes.
  --run.in_flight;
  write_to_child(run, answer_line(e.ask, deny));
}

void apply_child_event(Run& run, ChildEvent& e, const core::ProgressSink& forward,
                       const std::shared_ptr<EventChannel>& channel) {
  using K = core::TurnEventKind;
  switch (e.kind) {
    case ChildEvent::Kind::Question:
      run.last_activity = Clock::now();
      relay_question(run, e, channel);
      return;
    case ChildEvent::Kind::ReplyLine:
      run.last_activity = Clock::now();
      if (run.in_flight > 0) --run.in_flight;
      write_to_child(run, e.text);
      return;
    case ChildEvent::Kind::Text:
      run.last_activity = Clock::now();
      append_answer(run.answer, e.text, run.answer_streamed);
      forward(run.pos, core::TurnEvent::notice(K::Text, std::move(e.text)));
      return;
    case ChildEvent::Kind::Error:
      // A plan limit the subagent met is the account's, for the parent and every other run.
      if (!run.account.empty() && core::classify_provider_error(core::split_provider_error(
                                      e.text)) == core::ProviderErrorClass::UsageLimit) {
        const uint64_t now = core::now_system_time();
        core::limit_table().set_account_cooldown(
            run.account, core::reset_time_from_text(e.text, now).value_or(now + 1800), now);
      }
      run.last_error = std::move(e.text);
      return;
    case ChildEvent::Kind::End:
      return;
    case ChildEvent::Kind::Turn:
      break;
  }
  switch (e.event.kind) {
    case K::Thinking:
      run.last_activity = Clock::now();
      break;
    case K::ToolStart:
      run.last_activity = Clock::now();
      ++run.in_flight;
      run.current_tool = e.event.name;
      break;
    case K::ToolDone:
      run.last_activity = Clock::now();
      if (run.in_flight > 0) --run.in_flight;
      break;
    case K::Todo:
      if (!run.forward_todo) return;
      break;
    case K::Budget:
      if (!run.account.empty())
        core::limit_table().record_limit_headers(
            run.account, core::limit_reading_from(e.event.budget), core::now_system_time());
      break;
    default:
      break;
  }
  forward(run.pos, e.event);
}

std::string duration_words(std::chrono::milliseconds d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s == 0) return fmt::format("{}ms", d.count());
  if (s % 3600 == 0) return fmt::format("{}h", s / 3600);
  if (s % 60 == 0) return fmt::format("{}m", s / 60);
  return fmt::format("{}s", s);
}

std::string trimmed_stderr(ChildStderr& err) {
  std::lock_guard lock(err.mu);
  return std::string(platform::trim_unicode_space_lenient(err.text));
}

core::TurnEvent failed_tool(std::string name, std::string reason) {
  core::TurnEvent e = core::TurnEvent::notice(core::TurnEventKind::ToolDone, std::move(reason));
  e.name = std::move(name);
  e.failed = true;
  return e;
}

// The letter pass: every letter the crew holds for a running subagent goes to it, or, when it
// cannot take letters, its loss is told.
void deliver_letters(Run& run, std::vector<std::string> letters,
                     const core::ProgressSink& forward) {
  for (std::string& letter : letters) {
    bool delivered = false;
    if (run.in_process) {
      if (!run.cancel.is_set()) {
        std::lock_guard lock(run.letters->mu);
        run.letters->texts.push_back(letter);
        delivered = true;
      }
    } else if (run.holds_stdin) {
      delivered =
          platform::write_fully(run.child.stdin_pipe().get(), escape_line(letter)).has_value();
    }
    if (delivered) {
      forward(run.pos, core::TurnEvent::notice(core::TurnEventKind::Steered, std::move(letter)));
      continue;
    }
    core::TurnEvent e = failed_tool(
        "letter", "not delivered: this subagent took its task on stdin and reads no letters");
    forward(run.pos, e);
  }
}

// One watch pass over a run: the stop of a stopped, overdue or quiet subagent, and the kill
// of one that has not ended 500 ms into its stop.
void watch_run(Run& run, bool stop, uint64_t limit_seconds, const core::ProgressSink& forward) {
  const Clock::time_point now = Clock::now();
  const bool over = now - run.started > std::chrono::seconds(limit_seconds);
  if (!run.stopping && !stop && !over) {
    if (run.last_error || run.idle.count() == 0 || run.in_flight != 0 ||
        now - run.last_activity <= run.idle)
      return;
    std::string why = "timeout: no tokens for " + duration_words(run.idle);
    if (!run.current_tool.empty()) why += "; last tool: " + run.current_tool;
    if (std::string err = trimmed_stderr(*run.err); !err.empty()) why += "; stderr: " + err;
    forward(run.pos, failed_tool("subagent_idle", why));
    run.last_error = std::move(why);
  }
  if (!run.last_error)
    run.last_error = stop ? std::string(kCancelled)
                          : fmt::format("subagent ran out of time after {} s", limit_seconds);
  run.stopping = true;
  run.ended->store(true);
  if (run.in_process) {
    run.cancel.set();
    if (!run.stop_time) run.stop_time = now;
    if (run.status->load() >= 0) {
      run.done = true;
    } else if (now - *run.stop_time >= kStopGrace) {
      // Its tools are refused from here on (its cancel flag is set); nothing of it is waited for.
      *run.last_error +=
          "; the subagent is still finishing; its tools are blocked and its "
          "result discarded";
      run.done = true;
    }
    return;
  }
  bool grace_over = false;
  if (!run.stop_time) {
    run.stop_time = now;
    if (run.holds_stdin) {
      // Closing its input ends the child's turn; it gets a moment to end by itself.
      run.child.stdin_pipe().reset();
      run.holds_stdin = false;
      return;
    }
    grace_over = true;
  } else {
    grace_over = now - *run.stop_time >= kStopGrace;
  }
  if (run.child.status()) {
    run.done = true;
    return;
  }
  if (auto st = run.child.try_wait(); st && *st) {
    run.done = true;
    return;
  }
  if (grace_over) {
    run.child.signal_group(SIGKILL);
    run.done = true;
  }
}

core::ToolCallResult outcome(Run& run, bool success);

// A result held to the session's tool output cap as every tool's answer is: its head, its cut
// mark included, and the whole in a spill file that the truncation note names.
core::ToolCallResult held_to_cap(core::ToolCallResult r, uint64_t cap) {
  core::ToolOutput out;
  out.text = std::move(r.text);
  tools::cap_tool_output(out, cap, "task");
  r.text = std::move(out.text);
  return r;
}

core::ToolCallResult finish_run(Run& run) {
  run.ended->store(true);
  run.child.stdin_pipe().reset();
  run.holds_stdin = false;
  if (run.in_process) {
    bool success = false;
    if (run.stopping && run.status->load() < 0) {
      run.thread.detach();
    } else {
      run.thread.join();
      success = run.status->load() == 0;
    }
    return outcome(run, success);
  }
  if (run.stopping) {
    // A child that keeps its pipes open cannot hold the parent.
    run.out_reader.detach();
    run.err_reader.detach();
  } else {
    run.out_reader.join();
    run.err_reader.join();
  }
  const std::optional<int> status = run.child.wait();
  return outcome(run,
                 status && platform::exited_normally(*status) && platform::exit_code(*status) == 0);
}

core::ToolCallResult outcome(Run& run, bool success) {
  if (run.last_error) return {true, *run.last_error};
  if (success) {
    if (platform::trim_unicode_space_lenient(run.answer).empty())
      return {false, "subagent finished but answered nothing"};
    // Line ends taken from CR LF make the kept answer shorter than what streamed, so the
    // cut is known by the answer having reached its bound.
    // The mark goes first: a result past the tool output cap keeps its head in the request,
    // so a mark at the end would be the part the parent never sees.
    if (run.answer.size() + 4 > kAnswerMax && run.answer_streamed > run.answer.size())
      return {false, fmt::format("[the subagent's answer was cut: it wrote {} bytes, of which "
                                 "the first {} are kept; the rest is not]\n\n",
                                 run.answer_streamed, run.answer.size()) +
                         run.answer};
    return {false, run.answer};
  }
  std::string err = trimmed_stderr(*run.err);
  return {true, err.empty() ? std::string("subagent failed") : "subagent failed: " + err};
}

// The files the parent has read, latest first, so the subagent starts from them rather than
// searching; under the project root they are shown relative to it.
void add_files_read(std::string& prompt, const tools::ReadRegistry* reads,
                    const std::string& root) {
  if (reads == nullptr) return;
  const std::vector<std::string> paths = reads->latest_reads(40);
  if (paths.empty()) return;
  prompt +=
      "\n\n<context from=\"vexmoor\">AGENTS.md and the project's rules are already in your "
      "instructions: do not read them again. Files the parent has read \xE2\x80\x94 start from "
      "them, do not search for them:";
  for (const std::string& path : paths) {
    std::string_view shown = path;
    if (!root.empty() && shown.size() > root.size() + 1 && shown.starts_with(root) &&
        shown[root.size()] == '/')
      shown.remove_prefix(root.size() + 1);
    prompt += "\n- ";
    platform::append_utf8_lossy(prompt, shown);
  }
  prompt += "</context>";
}

// What a let-go batch hands to the vexmoor-crew thread: its running subagents and the starts
// still queued, each under its name and its position on the batch's channel.
struct BackgroundBatch {
  struct Entry {
    std::string name;
    size_t pos = 0;
    std::unique_ptr<Run> run;                // running, or started by the crew thread
    std::optional<SubagentCommand> command;  // a start still queued
    bool finished = false;
  };
  std::vector<Entry> entries;
  std::shared_ptr<EventChannel> channel;
  std::shared_ptr<core::permit::AskerSlot> slot;
  uint64_t output_cap = 0;  // the session's tool output cap, which each end's result is held to
};

std::expected<std::unique_ptr<Run>, std::string> start_run(
    SubagentCommand command, size_t pos, const std::shared_ptr<EventChannel>& channel,
    const std::shared_ptr<core::permit::AskerSlot>& slot) {
  if (runs_in_process(command.program, command.cwd))
    return spawn_in_process(std::move(command), pos, channel, slot);
  return spawn_subagent(std::move(command), pos, channel, slot);
}

// A run nobody will drive any more: its process group is killed, an in-process run cancelled.
void abandon_run(Run& run) {
  run.stopping = true;
  if (run.in_process)
    run.cancel.set();
  else
    run.child.signal_group(SIGKILL);
  (void)finish_run(run);
}

// The body of the vexmoor-crew thread: the let-go subagents run on under the crew's stop marks,
// letters and limits; each end goes to the crew's record, each event to its listener.
void run_subagent_thread(std::shared_ptr<core::CrewRegistry> crew, BackgroundBatch batch) {
  using Entry = BackgroundBatch::Entry;
  auto entry_at = [&](size_t pos) -> Entry* {
    for (Entry& e : batch.entries)
      if (e.pos == pos && e.run && !e.finished) return &e;
    return nullptr;
  };
  const core::ProgressSink forward = [&](size_t pos, const core::TurnEvent& event) {
    for (const Entry& e : batch.entries) {
      if (e.pos != pos) continue;
      core::CrewMessage m;
      m.name = e.name;
      m.event = event;
      core::crew_send_if_listening(*crew, m);
      return;
    }
  };
  auto record = [&](Entry& e, core::ToolCallResult r) {
    if (r.is_error && r.text == kCancelled) r.text = std::string(core::kStoppedByPerson);
    e.finished = true;
    r = held_to_cap(std::move(r), batch.output_cap);
    core::crew_record_result(*crew, e.name, r.is_error, r.text);
  };
  auto stopped = [&](const Entry& e) {
    return crew->closing.load() || core::is_subagent_stopped(*crew, e.name);
  };
  for (;;) {
    size_t live = 0, queued = 0;
    for (const Entry& e : batch.entries) live += e.run && !e.finished ? 1 : 0;
    for (Entry& e : batch.entries) {
      if (e.finished || e.run) continue;
      // Closing drops the starts still queued.
      if (crew->closing.load()) {
        e.finished = true;
        continue;
      }
      if (live >= crew->max_running.load()) {
        ++queued;
        continue;
      }
      if (core::is_subagent_stopped(*crew, e.name)) {
        record(e, {true, std::string(core::kStoppedByPerson)});
        continue;
      }
      auto run = start_run(std::move(*e.command), e.pos, batch.channel, batch.slot);
      e.command.reset();
      if (!run) {
        record(e, {true, std::move(run.error())});
        continue;
      }
      e.run = std::move(*run);
      ++live;
    }
    if (live == 0 && queued == 0) break;
    if (auto m = batch.channel->recv_wait(kPass)) {
      if (Entry* e = entry_at(m->pos)) {
        if (m->event.kind == ChildEvent::Kind::End)
          e->run->done = true;
        else
          apply_child_event(*e->run, m->event, forward, batch.channel);
      }
    }
    for (Entry& e : batch.entries) {
      if (!e.run || e.finished) continue;
      if (!e.run->done) watch_run(*e.run, stopped(e), crew->run_time_limit.load(), forward);
      if (!e.run->done && !e.run->stopping)
        deliver_letters(*e.run, core::crew_take_queued_for(*crew, e.name), forward);
      if (e.run->done) record(e, finish_run(*e.run));
    }
  }
  crew->crew_threads.fetch_sub(1);
}

// Hands the let-go batch to a vexmoor-crew thread of its own; a thread that cannot start
// leaves the batch dropped, its subagents stopped.
void hand_over(const std::shared_ptr<core::CrewRegistry>& crew, BackgroundBatch batch) {
  if (batch.entries.empty()) return;
  crew->crew_threads.fetch_add(1);
  auto runs = std::make_shared<BackgroundBatch>(std::move(batch));
  auto thread = platform::Thread::start(
      "vexmoor-crew", 0, [crew, runs] { run_subagent_thread(crew, std::move(*runs)); });
  if (thread) {
    thread->detach();
    return;
  }
  crew->crew_threads.fetch_sub(1);
  for (BackgroundBatch::Entry& e : runs->entries)
    if (e.run) abandon_run(*e.run);
}

}  // namespace

struct ProcessSubagentRunner::Call {
  std::string name;  // the crew's name of the call; empty outside a batch
  std::string description;
  bool may_let_go = false;  // a call of a batch, which the person may send to the background
  bool ask_parent = true;   // its permission questions go to the parent's asker
  std::optional<SubagentCommand> command;
  bool forward_todo = false;
  std::optional<core::ToolCallResult> result;
  std::unique_ptr<Run> run;
};

ProcessSubagentRunner::ProcessSubagentRunner(SubagentLaunch launch,
                                             std::vector<core::AgentType> types,
                                             std::shared_ptr<core::CrewRegistry> crew,
                                             Parent parent)
    : launch_(std::move(launch)),
      types_(std::move(types)),
      crew_(std::move(crew)),
      parent_(std::move(parent)) {}

std::expected<core::SubagentRequest, std::string> ProcessSubagentRunner::compose(
    std::string_view arguments, std::string_view account, std::string_view model) {
  core::SubagentRequest r;
  auto prompt = core::json_string_member(arguments, "prompt");
  if (!prompt) return std::unexpected(std::string("the `prompt` argument is required"));
  if (platform::trim_unicode_space_lenient(*prompt).empty())
    return std::unexpected(std::string("empty task: the subagent has nothing to do"));
  r.prompt = std::move(*prompt);
  r.subagent_type = core::json_string_member(arguments, "subagent_type").value_or("general");
  if (std::none_of(types_.begin(), types_.end(),
                   [&](const core::AgentType& t) { return t.name == r.subagent_type; }))
    return std::unexpected(fmt::format("no subagent type `{}`; known types:{}", r.subagent_type,
                                       core::agent_type_list_text(types_)));
  r.description = core::json_string_member(arguments, "description").value_or("");
  add_files_read(r.prompt, launch_.files_read.get(), launch_.project_root);
  r.account = std::string(account);
  r.model = std::string(model);
  return r;
}

// The idle limit is the crew's as it stands now: the settings may have changed it since the
// session started.
SubagentLaunch ProcessSubagentRunner::launch_now() const {
  SubagentLaunch launch = launch_;
  if (crew_) launch.idle_seconds = crew_->idle_seconds.load();
  return launch;
}

SubagentCommand ProcessSubagentRunner::command_for(const core::SubagentRequest& request) const {
  core::AgentType type = *std::find_if(types_.begin(), types_.end(), [&](const core::AgentType& t) {
    return t.name == request.subagent_type;
  });
  if (!request.own_model.empty()) type.model = request.own_model;
  std::optional<ai::EffortLevel> effort = type.effort;
  if (!effort && parent_.effort) effort = parent_.effort();
  const bool on_stdin = type.name == "advisor" || request.prompt.size() > kCommandLinePromptMax;
  std::string parent_model = request.model;
  if (parent_model.empty() && parent_.model)
    parent_model = parent_.model();
  else if (!parent_model.empty() && !request.account.empty())
    parent_model += "@" + request.account;
  return subagent_command_line(launch_now(), type, parent_model, std::nullopt, effort, on_stdin,
                               request.prompt);
}

std::string ProcessSubagentRunner::run_and_wait(const core::SubagentRequest& request,
                                                const core::TurnEventSink& sink, bool) {
  std::vector<Call> one(1);
  one[0].command = command_for(request);
  one[0].forward_todo = true;
  const core::StopCheck stop = [this](size_t) { return parent_.stopped && parent_.stopped(); };
  return held_to_cap(drive(one, stop, [&](size_t, const core::TurnEvent& e) { sink(e); })[0],
                     output_cap_.load())
      .text;
}

void ProcessSubagentRunner::set_output_cap(uint64_t bytes) {
  output_cap_.store(bytes);
}

std::optional<SubagentCommand> ProcessSubagentRunner::advisor_command(std::string_view model,
                                                                      std::string prompt) const {
  // Without the role at start the type was left out; a model named now brings it back.
  const std::vector<core::AgentType> builtin = core::builtin_agent_types({});
  auto is_advisor = [](const core::AgentType& t) { return t.name == "advisor"; };
  auto type = std::find_if(types_.begin(), types_.end(), is_advisor);
  if (type == types_.end()) type = std::find_if(builtin.begin(), builtin.end(), is_advisor);
  if (type == builtin.end()) return std::nullopt;
  core::AgentType advisor = *type;
  if (!platform::trim_unicode_space_lenient(model).empty()) advisor.model = std::string(model);
  std::optional<ai::EffortLevel> effort = advisor.effort;
  if (!effort && parent_.effort) effort = parent_.effort();
  const std::string parent_model = parent_.model ? parent_.model() : std::string();
  return subagent_command_line(launch_now(), advisor, parent_model, std::nullopt, effort, true,
                               std::move(prompt));
}

core::ToolCallResult ProcessSubagentRunner::run_subagent_and_wait(SubagentCommand command,
                                                                  std::function<bool()> stop,
                                                                  const core::TurnEventSink& sink) {
  std::vector<Call> one(1);
  one[0].command = std::move(command);
  one[0].forward_todo = true;
  one[0].ask_parent = false;
  core::ToolCallResult r = drive(
      one, [&stop](size_t) { return stop && stop(); },
      [&sink](size_t, const core::TurnEvent& e) { sink(e); })[0];
  // The batch's wording of a stop is for the model; this caller hears the plain word.
  if (r.is_error && r.text == core::kStoppedByPerson) r.text = std::string(kCancelled);
  return r;
}

std::vector<core::ToolCallResult> ProcessSubagentRunner::run_batch(
    const std::vector<std::string>& names, const std::vector<core::ToolCall>& calls,
    const core::StopCheck& stop, const core::ProgressSink& progress, std::string_view account,
    std::string_view model) {
  std::vector<Call> list(calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    if (i < names.size()) list[i].name = names[i];
    list[i].may_let_go = true;
    auto request = compose(calls[i].arguments, account, model);
    if (request) {
      list[i].description = request->description;
      list[i].command = command_for(*request);
    } else
      list[i].result = core::ToolCallResult{true, std::move(request.error())};
  }
  const core::StopCheck batch_stop = [this, &stop](size_t pos) {
    return (stop && stop(pos)) || (parent_.stopped && parent_.stopped());
  };
  std::vector<core::ToolCallResult> out = drive(list, batch_stop, progress);
  for (core::ToolCallResult& r : out) r = held_to_cap(std::move(r), output_cap_.load());
  return out;
}

std::vector<core::ToolCallResult> ProcessSubagentRunner::drive(std::vector<Call>& list,
                                                               const core::StopCheck& stop,
                                                               const core::ProgressSink& progress) {
  // Read on every pass: `/agents lanes|minutes` and settings.toml may change them meanwhile.
  const auto lanes = [&]() -> uint32_t {
    const uint32_t n = crew_ ? crew_->max_running.load() : 0;
    return n != 0 ? n : 4;
  };
  const auto limit = [&]() -> uint64_t {
    const uint64_t s = crew_ ? crew_->run_time_limit.load() : 0;
    return s != 0 ? s : 3600;
  };
  auto channel = std::make_shared<EventChannel>();
  size_t next = 0;
  auto running = [&] {
    size_t n = 0;
    for (const Call& c : list) n += c.run && !c.result ? 1 : 0;
    return n;
  };
  const bool may_let_go = crew_ && !list.empty() && list[0].may_let_go;
  for (;;) {
    if (may_let_go && crew_->let_go.load()) {
      let_go(list, channel);
      break;
    }
    for (; next < list.size() && running() < lanes(); ++next) {
      Call& c = list[next];
      if (c.result) continue;
      if (stop(next)) {
        c.result = core::ToolCallResult{true, std::string(kCancelled)};
        continue;
      }
      auto run = start_run(std::move(*c.command), next, channel,
                           c.ask_parent ? launch_.asker_slot : nullptr);
      if (run) {
        (*run)->forward_todo = c.forward_todo;
        c.run = std::move(*run);
      } else
        c.result = core::ToolCallResult{true, std::move(run.error())};
    }
    if (running() == 0 && next >= list.size()) break;
    if (auto m = channel->recv_wait(kPass)) {
      if (m->pos < list.size() && list[m->pos].run && !list[m->pos].result) {
        Run& run = *list[m->pos].run;
        if (m->event.kind == ChildEvent::Kind::End)
          run.done = true;
        else
          apply_child_event(run, m->event, progress, channel);
      }
    }
    for (Call& c : list) {
      if (!c.run || c.result) continue;
      if (!c.run->done) watch_run(*c.run, stop(c.run->pos), limit(), progress);
      if (!c.run->done && !c.run->stopping && crew_ && !c.name.empty())
        deliver_letters(*c.run, core::crew_take_queued_for(*crew_, c.name), progress);
      if (c.run->done) c.result = finish_run(*c.run);
    }
  }
  std::vector<core::ToolCallResult> out;
  out.reserve(list.size());
  for (Call& c : list) {
    core::ToolCallResult r = c.result.value_or(core::ToolCallResult{true, "subagent failed"});
    if (r.is_error && r.text == kCancelled) r.text = std::string(core::kStoppedByPerson);
    out.push_back(std::move(r));
  }
  return out;
}

void ProcessSubagentRunner::let_go(std::vector<Call>& list,
                                   const std::shared_ptr<void>& channel_handle) {
  auto channel = std::static_pointer_cast<EventChannel>(channel_handle);
  BackgroundBatch batch;
  batch.channel = channel;
  batch.slot = launch_.asker_slot;
  batch.output_cap = output_cap_.load();
  for (size_t i = 0; i < list.size(); ++i) {
    Call& c = list[i];
    if (c.result) continue;
    if (c.run && c.run->done) {
      c.result = finish_run(*c.run);
      continue;
    }
    if (!c.run && core::is_subagent_stopped(*crew_, c.name)) {
      c.result = core::ToolCallResult{true, std::string(core::kStoppedByPerson)};
      continue;
    }
    c.result =
        core::ToolCallResult{false, core::build_background_note(*crew_, c.name, c.description)};
    BackgroundBatch::Entry e;
    e.name = c.name;
    e.pos = i;
    if (c.run)
      e.run = std::move(c.run);
    else
      e.command = std::move(c.command);
    batch.entries.push_back(std::move(e));
  }
  hand_over(crew_, std::move(batch));
}

ProcessSubagentRunner::Parent parent_of_session(const core::AgentSession& session) {
  const core::AgentSession* s = &session;
  ProcessSubagentRunner::Parent parent;
  parent.stopped = [s] { return s->cancelled(); };
  parent.effort = [s]() -> std::optional<ai::EffortLevel> { return s->choice.effort; };
  parent.model = [s] {
    if (s->choice.model.empty() || s->choice.account.empty()) return s->choice.model;
    return s->choice.model + "@" + s->choice.account;
  };
  return parent;
}

TaskToolFactory subagent_task_tool() {
  return [](std::string description, std::shared_ptr<core::CrewRegistry> crew,
            const SubagentLaunch& launch, const std::vector<core::AgentType>& types,
            const core::AgentSession& session) -> std::shared_ptr<core::ToolProvider> {
    auto runner =
        std::make_shared<ProcessSubagentRunner>(launch, types, crew, parent_of_session(session));
    return std::make_shared<core::TaskToolProvider>(std::move(description), std::move(runner),
                                                    std::move(crew));
  };
}

}  // namespace vx::cli
