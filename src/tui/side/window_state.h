// The side question window's record and the requests it hands the side
// thread (tui/side/window.h has its keys and drawing).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancel.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "tui/input/text_field.h"

namespace vx::tui {

// One question for the side thread.
struct SideQuestionRequest {
  std::string question;
  // The earlier answered side questions of the session, oldest first.
  std::vector<std::pair<std::string, std::string>> history;
  platform::CancelFlag cancel;  // set by the interface to stop it; by the thread to stop a stream
  std::uint32_t number = 0;
  bool turn_running = false;
};
using SideRequests = platform::Channel<SideQuestionRequest>;
// Starts the side thread on the first question and hands over its channel;
// none when there is no way to the model here.
using SideSenderFactory = std::function<std::shared_ptr<SideRequests>()>;

// One question of the window: asked (0), answering (2), answered (3) or
// failed (4); any state above 2 is finished.
struct SideEntry {
  std::string question;
  std::string answer;  // as it streamed in
  std::string footer;  // what it cost and why it stopped, or "no answer: …"
  std::uint8_t state = 0;
};

struct SideWindow {
  std::vector<SideEntry> entries;
  std::uint32_t counter = 0;                   // the number of the newest question
  std::optional<platform::CancelFlag> cancel;  // the running question's
  bool open = false;
  // The next question as it is typed: the window has a line of its own, so
  // the main input line keeps what the person had begun there.
  TextField field;
  std::string status;  // a one-line status, cleared by every key
  // The window's text: the first shown row, its rows and the rows shown (the
  // last two written when the window is drawn); `follow` keeps the last row
  // in view as an answer grows.
  std::size_t scroll = 0;
  std::size_t content_rows = 0;
  std::size_t view_rows = 0;
  bool follow = true;
  std::shared_ptr<SideRequests> sender;
  SideSenderFactory factory;  // used up by the first question
};

}  // namespace vx::tui
