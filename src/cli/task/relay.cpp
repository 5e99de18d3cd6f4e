// The child waits for its answer in 50 ms slices so that a cancelled turn is noticed; the
// parent's slot is waited for the same way, so a stopped subagent's question never holds it.
#include "cli/task/relay.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "json/jsonw.h"
#include "platform/text/strings.h"

namespace vx::cli {
namespace {

using core::permit::PermissionAnswer;

constexpr auto kSlice = std::chrono::milliseconds(50);

const PermissionAnswer kDeny{PermissionAnswer::Kind::Refuse, {}};

// One write under the stream's lock, so the line never lands inside another output line.
bool write_stdout_line(std::string_view line) {
  ::flockfile(stdout);
  const bool ok = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                  std::fflush(stdout) == 0;
  ::funlockfile(stdout);
  return ok;
}

}  // namespace

std::string escape_line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (char ch : text) {
    if (ch == '\n')
      out += "\\n";
    else if (ch == '\r')
      out += "\\r";
    else if (ch == '\\')
      out += "\\\\";
    else
      out += ch;
  }
  out += '\n';
  return out;
}

std::string unescape_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    if (++i == line.size()) break;
    out += line[i] == 'n' ? '\n' : line[i] == 'r' ? '\r' : line[i];
  }
  return out;
}

std::string question_line(uint64_t number, const core::permit::PermissionAsk& q) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_string(json::jsonw_key(w, "type"), "question");
  json::jsonw_u64(json::jsonw_key(w, "ask"), number);
  json::jsonw_string_lossy(json::jsonw_key(w, "id"), q.id);
  json::jsonw_string_lossy(json::jsonw_key(w, "tool"), q.tool);
  json::jsonw_string_lossy(json::jsonw_key(w, "summary"), q.summary);
  json::jsonw_string_lossy(json::jsonw_key(w, "args"), q.args);
  json::jsonw_string_lossy(json::jsonw_key(w, "rule"), q.rule);
  json::jsonw_string_lossy(json::jsonw_key(w, "why"), q.why);
  json::jsonw_bool(json::jsonw_key(w, "once"), q.once);
  if (q.gloss) {
    // The gloss reads "domain: what it means"; the wire carries the domain's name.
    std::string_view name = *q.gloss;
    name = name.substr(0, name.find(':'));
    json::jsonw_string_lossy(json::jsonw_key(w, "gloss"), name);
  }
  json::jsonw_string_lossy(json::jsonw_key(w, "scratch"), q.scratch);
  json::jsonw_end_object(w);
  w.buf += '\n';
  return std::move(w.buf);
}

std::string answer_line(uint64_t number, const PermissionAnswer& a) {
  using K = PermissionAnswer::Kind;
  const bool deny = a.kind == K::Refuse;
  const std::string_view word = deny ? "deny" : a.kind == K::AllowAlways ? "remember" : "allow";
  return fmt::format("\\a{}\t{}\t", number, word) + escape_line(deny ? a.reason : "");
}

std::optional<RelayedAnswer> read_answer_line(std::string_view line) {
  if (!is_answer_line(line)) return std::nullopt;
  std::string_view rest = line.substr(2);
  const size_t tab1 = rest.find('\t');
  auto number = platform::parse_plus_decimal(rest.substr(0, tab1));
  if (!number) return std::nullopt;
  std::string_view word, reason;
  if (tab1 != std::string_view::npos) {
    rest = rest.substr(tab1 + 1);
    const size_t tab2 = rest.find('\t');
    word = rest.substr(0, tab2);
    if (tab2 != std::string_view::npos) reason = rest.substr(tab2 + 1);
  }
  RelayedAnswer out;
  out.number = *number;
  using K = PermissionAnswer::Kind;
  if (word == "allow")
    out.answer.kind = K::AllowOnce;
  else if (word == "remember")
    out.answer.kind = K::AllowAlways;
  else
    out.answer = {K::Refuse, unescape_line(reason)};
  return out;
}

AskRelay::AskRelay(std::shared_ptr<AnswerChannel> answers, platform::CancelFlag cancel,
                   std::function<bool(std::string_view)> write)
    : answers_(std::move(answers)),
      cancel_(std::move(cancel)),
      write_(write ? std::move(write) : std::function<bool(std::string_view)>(write_stdout_line)) {}

PermissionAnswer AskRelay::ask(const core::permit::PermissionAsk& question) {
  if (cancel_.is_set()) return kDeny;
  const uint64_t number = ++counter_;
  if (!write_(question_line(number, question))) return kDeny;
  for (;;) {
    auto got = answers_->recv_wait(kSlice);
    if (got) {
      if (got->number == number) return std::move(got->answer);
      continue;  // an answer to no waiting question
    }
    if (got.error() == platform::ChannelEnd::Closed || cancel_.is_set()) return kDeny;
  }
}

PermissionAnswer relay_ask_to_parent(core::permit::AskerSlot* slot,
                                     const core::permit::PermissionAsk& question,
                                     const std::function<bool()>& withdrawn) {
  if (slot == nullptr) return kDeny;
  core::permit::PermissionAsk copy = question;
  copy.why = "a subagent asks: " + question.why;
  copy.offer_auto = false;
  copy.offer_yolo = false;
  PermissionAnswer a = slot->ask_unless(copy, withdrawn);
  using K = PermissionAnswer::Kind;
  if (a.kind == K::AllowAuto || a.kind == K::AllowYolo) a.kind = K::AllowOnce;
  return a;
}

}  // namespace vx::cli
