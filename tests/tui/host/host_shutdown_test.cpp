// The host's end of a session while the engine waits for the person: the
// App still holds the prompt's reply channel when the loop ends, so an asker
// must wake when the interface closes, or the worker's join never returns.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/clock.h"
#include "tui/host/turn_sink.h"

namespace vx::tui {
namespace VX_UNITY_ID {

using namespace std::chrono_literals;

TEST(HostShutdown, AnAskerLeftWaitingWakesWhenTheInterfaceCloses) {
  for (int which : {0, 1}) {
    auto ui = std::make_shared<UiEvents>();
    InterfacePermissionAsker permission(ui);
    InterfaceLink link(ui, platform::system_clock());
    auto asked = std::async(std::launch::async, [&] {
      if (which == 0)
        return permission.ask({}).kind == core::permit::PermissionAnswer::Kind::Unanswered;
      return !link.ask(core::ScreenQuestion{"switch", "go on?", {{"yes", ""}}}).has_value();
    });
    // The prompt is on the screen and its reply channel stays with the App.
    auto shown = ui->recv_for(5s);
    ASSERT_TRUE(shown.has_value());
    ui->close();
    if (asked.wait_for(2s) != std::future_status::ready) {
      ADD_FAILURE() << "the asker still waits";
      // Let it go, so the test ends.
      if (auto* consent = std::get_if<Consent>(&*shown)) consent->request.reply->close();
      if (auto* question = std::get_if<QuestionAsked>(&*shown)) question->request.reply->close();
    }
    EXPECT_TRUE(asked.get());
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::tui
