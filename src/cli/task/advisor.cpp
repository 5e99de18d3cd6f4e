// The advisor's threads: one per question, counted so that at most four run; the count is
// taken before the start and given back when the question's work ends or never starts.
#include "cli/task/advisor.h"

#include <fmt/format.h>

#include <cstring>

#include "core/accounts/account.h"
#include "platform/text/unicode_space.h"

namespace vx::cli {

namespace {

// Gives its unit of the count back once, when the work that holds it is dropped.
struct CountUnit {
  std::shared_ptr<std::atomic<uint32_t>> count;
  explicit CountUnit(std::shared_ptr<std::atomic<uint32_t>> c) : count(std::move(c)) {}
  CountUnit(CountUnit&& other) noexcept : count(std::move(other.count)) {}
  CountUnit(const CountUnit&) = delete;
  CountUnit& operator=(const CountUnit&) = delete;
  CountUnit& operator=(CountUnit&&) = delete;
  ~CountUnit() {
    if (count) count->fetch_sub(1);
  }
};

bool take_unit(std::atomic<uint32_t>& count) {
  uint32_t now = count.load();
  do {
    if (now >= kAdvisorsAtOnce) return false;
  } while (!count.compare_exchange_weak(now, now + 1));
  return true;
}

void tell(const std::shared_ptr<core::UiChannel>& ui, core::UiEvent e) {
  if (ui) (void)ui->send(std::move(e));
}

}  // namespace

core::ToolCallResult advisor_answer(core::ToolCallResult outcome) {
  constexpr std::string_view kSubagent = "subagent ";
  if (outcome.is_error) {
    if (std::string_view(outcome.text).starts_with(kSubagent))
      outcome.text.erase(0, kSubagent.size());
    return outcome;
  }
  if (outcome.text == "subagent finished but answered nothing")
    return {true, "finished but answered nothing"};
  return outcome;
}

SubagentSpawner::SubagentSpawner(std::shared_ptr<ProcessSubagentRunner> runner)
    : runner_(std::move(runner)) {}

SubagentSpawner::~SubagentSpawner() {
  join_advisor_threads();
}

std::optional<std::string> SubagentSpawner::spawn_subagent_thread(core::AdviceLaunch launch) {
  std::erase_if(threads_, [](Started& s) {
    if (s.running->load()) return false;
    s.thread.join();
    return true;
  });
  const std::string_view model = platform::trim_unicode_space_lenient(launch.request.model);
  if (model.empty()) return std::string("no advisor appointed: `/model`, Ctrl+H on a line");
  if (auto choice = core::parse_model_choice(model); !choice)
    return fmt::format("the advisor's target: {}", choice.error());
  if (!take_unit(*under_way_))
    return fmt::format("the advisor is busy: {} questions are under way", kAdvisorsAtOnce);
  CountUnit unit(under_way_);
  auto command = runner_->advisor_command(model, std::move(launch.prompt));
  if (!command) return std::string("this session has no advisor type");
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto thread = platform::Thread::start(
      "vexmoor-advisor", 0,
      [runner = runner_, closing = closing_, running, unit = std::move(unit),
       command = std::move(*command), launch = std::move(launch)]() mutable {
        const core::AdviceRequest request = launch.request;
        const std::shared_ptr<core::UiChannel> ui = launch.ui;
        core::ToolCallResult outcome = runner->run_subagent_and_wait(
            std::move(command), [&] { return closing->load() || launch.cancel.is_set(); },
            [&](const core::TurnEvent& e) {
              core::UiEvent progress;
              progress.kind = core::UiEvent::Kind::AdvisorProgress;
              progress.event = e;
              progress.advice = request;
              tell(ui, std::move(progress));
            });
        // The count drops before the answer shows, so the next question may start at once.
        { CountUnit done(std::move(unit)); }
        core::ToolCallResult answer = advisor_answer(std::move(outcome));
        core::UiEvent e;
        e.kind = core::UiEvent::Kind::AdvisorAnswer;
        e.advice = request;
        if (answer.is_error)
          e.failure = std::move(answer.text);
        else
          e.text = std::move(answer.text);
        tell(ui, std::move(e));
        running->store(false);
      });
  if (!thread) return fmt::format("the advisor did not start: {}", std::strerror(thread.error()));
  threads_.push_back(Started{.thread = std::move(*thread), .running = std::move(running)});
  return std::nullopt;
}

void SubagentSpawner::join_advisor_threads() {
  closing_->store(true);
  for (Started& s : std::exchange(threads_, {})) s.thread.join();
  closing_->store(false);
}

}  // namespace vx::cli
