// Whether a workflow's check command may run: put to the permission engine as the `bash`
// call it is, with a permission state of its own over the session's mode and rules, the
// person asked where the rules say so.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/permit/state.h"

namespace vx::core::workflow {

struct CheckPermitSetup {
  std::shared_ptr<permit::ModeCell> mode;  // the session's, read as it stands at the check
  std::string project_root;
  std::optional<std::string> config_dir;
  std::shared_ptr<permit::AskerSlot> asker;  // none: nobody can be asked
  std::string model;                         // named to the checker's context only
  std::function<bool()> cancelled;
};

// None when the command may run; else the step's failure text ("the check `C` was
// refused: ..." or "... was not decided").
[[nodiscard]] std::optional<std::string> check_command_refusal(const CheckPermitSetup& setup,
                                                               std::string_view command);

}  // namespace vx::core::workflow
