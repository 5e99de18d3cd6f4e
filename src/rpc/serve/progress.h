// The `session.progress` notifications the server sends while a prompt or a
// goal slice runs: one line per turn event that has a client form, plus the
// notes, folds and goal reports the server adds itself. After the first
// failed write no further notification of that method call is written.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/signature.h"
#include "core/turn/event.h"
#include "json/jsonw.h"
#include "rpc/serve/protocol.h"

namespace vx::rpc {

// The notification text of one event in `w` (emptied first), or none for an
// event without a client form. The start of a web tool call whose arguments
// hold a credential has none: the arguments must not leave the process.
[[nodiscard]] std::optional<std::string_view> write_progress_event(json::JsonWriter& w,
                                                                   const core::TurnEvent& e);
// The stop word of the client's wire; the empty text for none.
std::string_view rpc_stop_word(ai::StopReason r);

// `{"jsonrpc":"2.0","method":"session.progress","params":{"kind":"note","text":T}}`
std::string_view rpc_progress_note(json::JsonWriter& w, std::string_view text);
// The `goal` notification with the members `fields` appends after `kind`.
std::string_view rpc_progress_goal(json::JsonWriter& w,
                                   const std::function<void(json::JsonWriter&)>& fields);
// The `fold` notification of a fold's signature.
std::string_view rpc_progress_fold(json::JsonWriter& w, const core::session::Signature& s);

// What the notification writers of one method call share: the writer, the
// streams and the first failed write. Used on the server's thread only; a
// use inside another use is a broken invariant.
class Notifier {
 public:
  explicit Notifier(std::shared_ptr<RpcStreams> streams) : streams_(std::move(streams)) {}

  // Each does nothing once a write failed.
  void event(const core::TurnEvent& e);
  void note(std::string_view text);
  void goal(const std::function<void(json::JsonWriter&)>& fields);
  void fold(const core::session::Signature& s);

  const std::optional<StreamError>& failed() const { return failed_; }
  // The turn's event sink; valid while the notifier lives.
  core::TurnEventSink sink();

 private:
  template <class Build>
  void send(Build&& build);

  std::shared_ptr<RpcStreams> streams_;
  json::JsonWriter w_;
  std::optional<StreamError> failed_;
  bool busy_ = false;
};

// The compaction's event sink: the fold's record becomes one `fold`
// notification through the notifier (nothing once a write failed); every
// other event of the compaction is dropped.
[[nodiscard]] core::TurnEventSink rpc_fold_sink(Notifier& notifier);

}  // namespace vx::rpc
