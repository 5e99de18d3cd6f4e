// Waiting for the person's answer on a reply channel the App holds. The
// host ends the session by closing the interface channel and setting the
// interrupt flag before it joins the worker; a wait that heard neither would
// hold the join for ever.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/channel.h"

namespace vx::tui {

// How often a waiting asker looks at the interface and the cancel mark.
inline constexpr std::chrono::milliseconds kReplyPoll{50};

// The answer; none when the reply channel closed, the interface channel
// closed or `cancelled` says the turn stopped.
template <typename T, typename U>
std::optional<T> await_reply(platform::Channel<T>& reply, const platform::Channel<U>& ui,
                             const std::function<bool()>& cancelled = nullptr) {
  for (;;) {
    if (auto answer = reply.recv_for(kReplyPoll)) return answer;
    if (reply.closed() || ui.closed() || (cancelled && cancelled())) return std::nullopt;
  }
}

}  // namespace vx::tui
