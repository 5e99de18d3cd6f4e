// The links to the session worker: the worker's command channel closes when
// the host's sender and every link are gone, and an emptied link sends
// nothing more.
#include "core/worker/link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace vx::core {
namespace VX_UNITY_ID {

TEST(WorkerLink, TheChannelClosesWhenTheLastSenderAndLinkAreGone) {
  auto commands = std::make_shared<WorkerCommands>();
  std::optional<platform::Sender<WorkerCommand>> host(std::in_place, commands);
  WorkerLink launcher(commands);
  WorkerLink poke(commands);

  EXPECT_TRUE(launcher.send(WorkerCommand::of(WorkerCommandKind::SideQuestion)));
  close_worker_link(launcher);
  EXPECT_FALSE(launcher.send(WorkerCommand::of(WorkerCommandKind::SideQuestion)));
  close_worker_link(launcher);  // twice is nothing more
  host.reset();
  EXPECT_FALSE(commands->closed()) << "one link still holds the channel";
  EXPECT_TRUE(poke.send(WorkerCommand::of(WorkerCommandKind::Poke)));
  close_worker_link(poke);
  EXPECT_TRUE(commands->closed());

  // What was sent before the close is still received, then the end.
  ASSERT_TRUE(commands->recv().has_value());
  ASSERT_TRUE(commands->recv().has_value());
  EXPECT_EQ(commands->recv_wait(std::chrono::milliseconds(1)).error(), platform::ChannelEnd::Closed);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
