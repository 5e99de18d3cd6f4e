// The askers write their request, then wait through the shared reader. No
// lock is held while a line is read or written except the stream's own, so
// the server's notifications can go out between the asker's reads.
#include "rpc/serve/askers.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <utility>

#include "json/json.h"
#include "platform/text/strings.h"

namespace vx::rpc {
namespace {

using platform::is_space;
using platform::trim_spaces;

char peek(json::JsonCursor& c) {
  while (c.pos < c.text.size() && is_space(c.text[c.pos])) ++c.pos;
  return c.pos < c.text.size() ? c.text[c.pos] : '\0';
}

// Reads the members a response has. False when the line is not a readable
// response (a request, or broken JSON): it is then read as a request.
bool read_response(std::string_view line, WaitingLine& out) {
  json::JsonCursor c(line);
  if (peek(c) != '{' || !json::json_begin_object(c)) return false;
  std::optional<std::string> id;
  bool other_id = false, has_error = false, has_result = false;
  std::string_view result;
  while (true) {
    auto key = json::json_next_key(c);
    if (!key) return false;
    if (!*key) break;
    const std::string_view k = (*key)->text;
    if (k == "method") return false;
    if (k == "id") {
      const char b = peek(c);
      if (b == '"') {
        auto s = json::json_read_string(c);
        if (!s || s->has_escapes) return false;
        id = std::string(s->text);
        other_id = false;
      } else if (b == 'n') {
        if (!json::json_read_null(c)) return false;
        id.reset();
        other_id = false;
      } else {
        auto n = json::json_read_i64(c);
        if (!n) return false;
        id.reset();
        other_id = true;
      }
    } else if (k == "result") {
      auto raw = json::json_raw_value(c);
      if (!raw) return false;
      result = *raw;
      has_result = true;
    } else if (k == "error") {
      if (!json::json_skip_value(c)) return false;
      has_error = true;
    } else if (!json::json_skip_value(c)) {
      return false;
    }
  }
  if (!has_result && !has_error) return false;
  if (!id || other_id) {
    out.kind = WaitingLine::Kind::Ignored;
    return true;
  }
  out.kind = WaitingLine::Kind::Response;
  out.id = std::move(*id);
  if (!has_error) out.result = std::string(result);
  return true;
}

void string_member(json::JsonWriter& w, std::string_view key, std::string_view text) {
  json::jsonw_key(w, key);
  json::jsonw_string_lossy(w, text);
}

void bool_member(json::JsonWriter& w, std::string_view key, bool v) {
  json::jsonw_key(w, key);
  json::jsonw_bool(w, v);
}

// Starts `{"jsonrpc":"2.0","id":"ID","method":"METHOD","params":{`.
void begin_request(json::JsonWriter& w, std::string_view id, std::string_view method) {
  json::jsonw_reset(w);
  w.buf += R"({"jsonrpc":"2.0","id":")";
  w.buf += id;
  w.buf += R"(","method":")";
  w.buf += method;
  w.buf += R"(","params":{)";
}

std::string collapse_spaces(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    if (j > i) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

constexpr std::string_view kNotParsed = "the client's answer did not parse";

// One element of `answers`. False when it spoils the answer.
bool read_answer(json::JsonCursor& c, const QuestionShape& q, core::QuestionAnswer& a) {
  if (!json::json_begin_object(c)) return false;
  while (true) {
    auto key = json::json_next_key(c);
    if (!key) return false;
    if (!*key) return true;
    const std::string_view k = (*key)->text;
    if (k == "own") {
      if (peek(c) == '"') {
        auto s = json::read_json_string_token(c);
        if (!s) return false;
        a.own_text = collapse_spaces(*s);
      } else {
        if (q.required) return false;
        if (!json::json_skip_value(c)) return false;
        a.own_text.clear();
      }
    } else if (k == "picked") {
      if (!json::json_begin_array(c)) return false;
      a.marked = 0;
      size_t count = 0;
      bool taken = false;
      while (true) {
        auto more = json::json_next_element(c);
        if (!more) return false;
        if (!*more) break;
        auto n = json::json_read_i64(c);
        if (!n) return false;
        ++count;
        const bool in_range = *n >= 0 && static_cast<uint64_t>(*n) < q.options;
        if (q.required) {
          if (count > 1 || !in_range) return false;
        } else if (!in_range || (taken && !q.multi_select)) {
          continue;
        }
        if (*n < 8) a.marked |= static_cast<uint8_t>(1u << *n);
        taken = true;
      }
    } else if (!json::json_skip_value(c)) {
      return false;
    }
  }
}

}  // namespace

WaitingLine judge_waiting_line(std::string_view line, std::string_view method,
                               std::string_view awaited) {
  WaitingLine out;
  line = trim_spaces(line);
  if (line.empty()) return out;
  // Only a sound line can be a response; a broken one gets its parse error below.
  if (json::json_check_text(line) && read_response(line, out)) return out;
  out = WaitingLine{};
  auto request = parse_rpc_request(line);
  json::JsonWriter w;
  if (!request) {
    rpc_error_object(w, RpcId{RpcId::Kind::Null, 0, {}}, request.error());
  } else if (request->id.kind == RpcId::Kind::Absent) {
    return out;  // a notification is ignored while an answer is awaited
  } else {
    rpc_error_object(w, request->id,
                     RpcError{kServerRefused, fmt::format("the server is waiting for an answer "
                                                          "to {} ({})",
                                                          method, awaited)});
  }
  out.kind = WaitingLine::Kind::Refused;
  out.answer = std::move(w.buf);
  return out;
}

WaitEnd AnswerRouter::ask(const std::string& id, std::string_view method,
                          const std::function<bool()>& send,
                          const std::function<bool()>& cancelled) {
  Waiter self{id, std::nullopt};
  std::unique_lock lock(mu_);
  waiters_.push_back(&self);
  struct Leave {
    AnswerRouter& r;
    Waiter* w;
    ~Leave() { std::erase(r.waiters_, w); }
  } leave{*this, &self};
  lock.unlock();
  const bool sent = send();
  lock.lock();
  if (!sent) return WaitEnd{WaitEnd::Kind::OutputFailed, std::nullopt};
  while (true) {
    if (self.end) return *self.end;
    if (input_closed_) return WaitEnd{WaitEnd::Kind::InputEnded, std::nullopt};
    if (cancelled && cancelled()) return WaitEnd{WaitEnd::Kind::Cancelled, std::nullopt};
    if (reading_) {
      // Another waiter reads; it hands this one its response. The timeout
      // only serves the cancel test.
      cv_.wait_for(lock, std::chrono::milliseconds(50));
      continue;
    }
    reading_ = true;
    lock.unlock();
    std::optional<WaitEnd> end = read_one(self, method);
    lock.lock();
    reading_ = false;
    cv_.notify_all();
    if (end) return *end;
  }
}

std::optional<WaitEnd> AnswerRouter::read_one(Waiter& self, std::string_view method) {
  auto line = streams_->read_line_locked();
  if (!line || !*line) {
    std::lock_guard lock(mu_);
    input_closed_ = true;
    return WaitEnd{WaitEnd::Kind::InputEnded, std::nullopt};
  }
  WaitingLine judged;
  if ((*line)->too_long) {
    json::JsonWriter w;
    rpc_error_object(w, RpcId{RpcId::Kind::Null, 0, {}}, line_too_long_error());
    judged.kind = WaitingLine::Kind::Refused;
    judged.answer = std::move(w.buf);
  } else {
    judged = judge_waiting_line((*line)->text, method, self.id);
  }
  switch (judged.kind) {
    case WaitingLine::Kind::Ignored:
      return std::nullopt;
    case WaitingLine::Kind::Response: {
      if (judged.id == self.id) return WaitEnd{WaitEnd::Kind::Answered, std::move(judged.result)};
      std::lock_guard lock(mu_);
      for (Waiter* w : waiters_)
        if (w->id == judged.id && !w->end)
          w->end = WaitEnd{WaitEnd::Kind::Answered, std::move(judged.result)};
      return std::nullopt;  // a response nobody waits for is passed over
    }
    case WaitingLine::Kind::Refused:
      if (!streams_->write_line_locked(judged.answer))
        return WaitEnd{WaitEnd::Kind::OutputFailed, std::nullopt};
      return std::nullopt;
  }
  return std::nullopt;
}

core::permit::PermissionAnswer read_permission_result(std::string_view result) {
  const core::permit::PermissionAnswer refused{core::permit::PermissionAnswer::Kind::Refuse, {}};
  json::JsonCursor c(result);
  if (!json::json_begin_object(c)) return refused;
  std::string decision, reason;
  while (true) {
    auto key = json::json_next_key(c);
    if (!key) return refused;
    if (!*key) break;
    const std::string_view k = (*key)->text;
    if ((k == "decision" || k == "reason") && peek(c) == '"') {
      auto s = json::read_json_string_token(c);
      if (!s) return refused;
      (k == "decision" ? decision : reason) = std::move(*s);
    } else if (!json::json_skip_value(c)) {
      return refused;
    }
  }
  return core::permit::answer_from_word(decision, reason);
}

core::permit::PermissionAnswer RpcPermissionAsker::ask(const core::permit::PermissionAsk& q) {
  return ask_unless(q, {});
}

core::permit::PermissionAnswer RpcPermissionAsker::ask_unless(
    const core::permit::PermissionAsk& q, const std::function<bool()>& withdrawn) {
  const core::permit::PermissionAnswer refused{core::permit::PermissionAnswer::Kind::Refuse, {}};
  const std::string id = fmt::format("perm-{}", ++counter_);
  begin_request(w_, id, "session.permission");
  string_member(w_, "id", q.id);
  string_member(w_, "name", q.tool);
  string_member(w_, "summary", q.summary);
  string_member(w_, "rule", q.rule);
  string_member(w_, "why", q.why);
  bool_member(w_, "offer_auto", q.offer_auto);
  bool_member(w_, "offer_yolo", q.offer_yolo);
  bool_member(w_, "once", q.once);
  w_.buf += "}}";
  WaitEnd end =
      router_->ask(id, "session.permission",
                   [&] { return router_->streams()->write_line_locked(w_.buf).has_value(); },
                   withdrawn);
  if (end.kind != WaitEnd::Kind::Answered || !end.result) return refused;
  return read_permission_result(*end.result);
}

std::expected<QuestionReply, std::string> read_question_result(
    std::string_view result, const std::vector<QuestionShape>& questions) {
  const auto spoiled = [] { return std::unexpected(std::string(kNotParsed)); };
  QuestionReply reply;
  reply.answers.resize(questions.size());
  json::JsonCursor c(result);
  if (peek(c) != '{' || !json::json_begin_object(c)) return spoiled();
  while (true) {
    auto key = json::json_next_key(c);
    if (!key) return spoiled();
    if (!*key) break;
    const std::string_view k = (*key)->text;
    if (k == "declined") {
      auto b = json::json_read_bool(c);
      if (!b) return spoiled();
      reply.declined = *b;
    } else if (k == "answers") {
      if (!json::json_begin_array(c)) return spoiled();
      for (size_t i = 0;; ++i) {
        auto more = json::json_next_element(c);
        if (!more) return spoiled();
        if (!*more) break;
        if (i >= questions.size() || peek(c) != '{') {
          if (!json::json_skip_value(c)) return spoiled();
          continue;
        }
        if (!read_answer(c, questions[i], reply.answers[i])) return spoiled();
      }
    } else if (!json::json_skip_value(c)) {
      return spoiled();
    }
  }
  if (!reply.declined) {
    for (size_t i = 0; i < questions.size(); ++i) {
      const QuestionShape& q = questions[i];
      const core::QuestionAnswer& a = reply.answers[i];
      if (q.required && (q.options > 4 || std::popcount(a.marked) != 1 ||
                         !trim_spaces(a.own_text).empty() || q.multi_select))
        return std::unexpected(
            std::string("the client's required answer is incomplete or invalid"));
    }
  }
  return reply;
}

void RpcQuestionAsker::note_call_id(std::string id) {
  std::lock_guard lock(mu_);
  call_id_ = std::move(id);
}

core::AskOutcome RpcQuestionAsker::ask(const std::vector<core::Question>& questions,
                                       const std::function<bool()>& cancelled) {
  const auto nobody = [](std::string_view why) {
    return core::AskOutcome{core::AskOutcomeKind::Nobody, {}, std::string(why)};
  };
  std::string call_id;
  {
    std::lock_guard lock(mu_);
    call_id = std::exchange(call_id_, std::string());
  }
  const std::string id = fmt::format("q-{}", ++counter_);
  std::vector<QuestionShape> shapes;
  begin_request(w_, id, "session.question");
  string_member(w_, "id", call_id);
  json::jsonw_key(w_, "questions");
  json::jsonw_begin_array(w_);
  for (const core::Question& q : questions) {
    shapes.push_back({q.options.size(), q.multi_select, false});
    json::jsonw_begin_object(w_);
    string_member(w_, "header", q.header);
    string_member(w_, "question", q.question);
    json::jsonw_key(w_, "options");
    json::jsonw_begin_array(w_);
    for (const core::QuestionOption& o : q.options) {
      json::jsonw_begin_object(w_);
      string_member(w_, "label", o.label);
      string_member(w_, "description", o.description);
      json::jsonw_end_object(w_);
    }
    json::jsonw_end_array(w_);
    bool_member(w_, "multiSelect", q.multi_select);
    json::jsonw_end_object(w_);
  }
  json::jsonw_end_array(w_);
  w_.buf += "}}";
  WaitEnd end = router_->ask(
      id, "session.question",
      [&] { return router_->streams()->write_line_locked(w_.buf).has_value(); }, cancelled);
  switch (end.kind) {
    case WaitEnd::Kind::Cancelled:
      return core::AskOutcome{core::AskOutcomeKind::Cancelled, {}, {}};
    case WaitEnd::Kind::OutputFailed:
      return nobody("the client's output is closed");
    case WaitEnd::Kind::InputEnded:
      // A read refused because the turn was cancelled is the cancel.
      if (cancelled && cancelled())
        return core::AskOutcome{core::AskOutcomeKind::Cancelled, {}, {}};
      return nobody("the client's input ended");
    case WaitEnd::Kind::Answered:
      break;
  }
  if (!end.result) return nobody("the client answered with an error");
  auto reply = read_question_result(*end.result, shapes);
  if (!reply) return nobody(reply.error());
  return core::AskOutcome{
      reply->declined ? core::AskOutcomeKind::Closed : core::AskOutcomeKind::Answered,
      std::move(reply->answers),
      {}};
}

}  // namespace vx::rpc
