// The session's schedules as the schedule tools reach them: the "when"
// grammar in the local zone, the list's rules and its waker.
#pragma once

#include <memory>

#include "core/schedule/list.h"
#include "tools/schedule_tools.h"

namespace vx::tools {

// The model's tools read a bare duration as an interval ("10m": every 10m).
class SessionSchedules final : public ScheduleService {
 public:
  explicit SessionSchedules(std::shared_ptr<core::schedule::ScheduleHandle> handle,
                            const core::LocalZone& zone = core::local_zone())
      : handle_(std::move(handle)), zone_(zone) {}

  std::expected<ParsedWhen, std::string> parse_when(std::string_view when, int64_t now) override;
  std::expected<std::string, std::string> build_schedule(const ParsedWhen& when,
                                                         std::string_view prompt,
                                                         int64_t now) override;
  void wake_scheduler() override;
  std::vector<Entry> entries() override;
  bool remove_schedule_by_id(std::string_view id) override;
  std::string format_fire_time(int64_t at, int64_t now) override;
  std::string describe_next_run(int64_t next, int64_t now) override;

  const std::shared_ptr<core::schedule::ScheduleHandle>& handle() const { return handle_; }

 private:
  std::shared_ptr<core::schedule::ScheduleHandle> handle_;
  const core::LocalZone& zone_;
  std::mutex parsed_mu_;
  // Parsed timings waiting for their build, by token; a few at most.
  std::vector<std::pair<uint64_t, core::schedule::ScheduleWhen>> parsed_;
  uint64_t next_token_ = 1;
};

}  // namespace vx::tools
