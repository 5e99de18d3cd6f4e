// The checker backend of a workflow check that has no checker model.
#include "core/workflow/missing_checker.h"

namespace vx::core {

std::expected<void, std::string> MissingCheckerBackend::send_turn(std::string_view, ai::Duration,
                                                                  ai::PayloadSink) {
  return std::unexpected(std::string(kNoCheckerModel));
}

}  // namespace vx::core
