// The server's own requests to its client: `session.permission` for the
// permission engine and `session.question` for the question tool. While an
// asker waits it reads the client's lines itself; one shared reader hands
// each response to the asker whose id it carries, so a permission answer
// that arrives while a question waits (or the other way round) is not lost.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/permit/state.h"
#include "core/turn/question.h"
#include "json/jsonw.h"
#include "rpc/serve/protocol.h"

namespace vx::rpc {

// What one line read while an asker waits turns out to be.
struct WaitingLine {
  enum class Kind : uint8_t {
    Ignored,   // blank, a notification, or a response to no string id
    Response,  // a response to the string id `id`
    Refused,   // a request or an unreadable line: `answer` is the error to write
  };
  Kind kind = Kind::Ignored;
  std::string id;
  std::optional<std::string> result;  // the raw result; none when it carried an error
  std::string answer;
};

// Judges one line. `method` and `awaited` name the request the reader waits
// for, in the refusal of a request that comes meanwhile.
[[nodiscard]] WaitingLine judge_waiting_line(std::string_view line, std::string_view method,
                                             std::string_view awaited);

// How a wait ended.
struct WaitEnd {
  enum class Kind : uint8_t { Answered, InputEnded, OutputFailed, Cancelled };
  Kind kind = Kind::InputEnded;
  std::optional<std::string> result;  // Answered: the raw result, none for an error response
};

// The one reader of the client's lines while askers wait. Any number of
// askers may wait at once on different threads; one of them reads at a time,
// and a response goes to the waiter whose id it carries.
class AnswerRouter {
 public:
  explicit AnswerRouter(std::shared_ptr<RpcStreams> streams) : streams_(std::move(streams)) {}

  // Sends the request `id` of `method` through `send` (false: the write
  // failed) and waits for its response. The waiter is registered before the
  // request goes out, so an answer that comes at once is not passed over.
  // `cancelled` is looked at before each read and while another waiter reads.
  WaitEnd ask(const std::string& id, std::string_view method, const std::function<bool()>& send,
              const std::function<bool()>& cancelled);

  const std::shared_ptr<RpcStreams>& streams() const { return streams_; }

 private:
  struct Waiter {
    std::string id;
    std::optional<WaitEnd> end;
  };
  // Reads and hands out one line. REQUIRES: the caller holds the reading turn.
  std::optional<WaitEnd> read_one(Waiter& self, std::string_view method);

  std::shared_ptr<RpcStreams> streams_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Waiter*> waiters_;  // guarded by mu_
  bool reading_ = false;          // guarded by mu_
  // Once the input ended or failed every waiter, present and future, sees it.
  bool input_closed_ = false;  // guarded by mu_
};

// The permission engine's asker. One ask at a time (the slot holds its lock
// for the whole of an ask).
class RpcPermissionAsker final : public core::permit::PermissionAsker {
 public:
  RpcPermissionAsker(std::shared_ptr<AnswerRouter> router, bool has_human)
      : router_(std::move(router)), has_human_(has_human) {}
  core::permit::PermissionAnswer ask(const core::permit::PermissionAsk& question) override;
  bool has_human() override { return has_human_; }
  core::permit::PermissionAnswer ask_unless(const core::permit::PermissionAsk& question,
                                            const std::function<bool()>& withdrawn) override;

 private:
  std::shared_ptr<AnswerRouter> router_;
  bool has_human_;
  uint64_t counter_ = 0;
  json::JsonWriter w_;
};

// The decision of a permission result's raw text.
[[nodiscard]] core::permit::PermissionAnswer read_permission_result(std::string_view result);

// One question as the client is asked it.
struct QuestionShape {
  size_t options = 0;
  bool multi_select = false;
  bool required = false;
};

struct QuestionReply {
  bool declined = false;
  std::vector<core::QuestionAnswer> answers;  // one per question
};

// A question result's raw text against the questions asked; the error is the
// text the question tool reports.
[[nodiscard]] std::expected<QuestionReply, std::string> read_question_result(
    std::string_view result, const std::vector<QuestionShape>& questions);

// The question tool's asker (only under --questions). The model's call id is
// taken from the `question` call's start event, which precedes the call.
class RpcQuestionAsker final : public core::QuestionAsker {
 public:
  explicit RpcQuestionAsker(std::shared_ptr<AnswerRouter> router) : router_(std::move(router)) {}
  core::AskOutcome ask(const std::vector<core::Question>& questions,
                       const std::function<bool()>& cancelled) override;
  // The id of the `question` call about to run.
  void note_call_id(std::string id);

 private:
  std::shared_ptr<AnswerRouter> router_;
  uint64_t counter_ = 0;
  std::mutex mu_;
  std::string call_id_;  // guarded by mu_
  json::JsonWriter w_;
};

}  // namespace vx::rpc
