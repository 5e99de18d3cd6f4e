// A draft is one plain text exchange with no tools and no conversation: the
// prompt carries everything the model reads.
#include "tui/ship/writer.h"

#include <chrono>

#include "core/accounts/choice.h"
#include "core/permit/checker/checker_backend.h"
#include "tui/ship/ship.h"
#include "tui/host/errand.h"

namespace vx::tui {
namespace {

constexpr std::uint32_t kDraftOutput = 2048;  // tokens
constexpr std::chrono::seconds kDraftReadTimeout{120};
constexpr std::chrono::seconds kDraftCallLimit{300};

ServiceJobDone write_draft(ai::ModelBackend& backend, const DraftRequest& request) {
  ServiceJobDone done;
  done.stamp = request.sequence;
  core::permit::BackendCheckerLink link(backend);
  core::permit::CheckerTextRequest q;
  const std::string_view choice = request.model;
  q.model = std::string(core::split_choice_model(choice).model);
  const std::size_t at = choice.rfind('@');
  const std::string_view account =
      at == std::string_view::npos ? std::string_view() : choice.substr(at + 1);
  q.provider = std::string(account.substr(0, account.find('/')));
  q.system =
      "You write git texts: commit messages and pull requests. You answer with the text "
      "asked for and nothing else.";
  q.user = ship_draft_prompt(request);
  q.max_output = kDraftOutput;
  auto reply = link.send_text(q, kDraftReadTimeout, kDraftCallLimit);
  if (!reply) {
    done.failed = true;
    done.text = reply.error();
    return done;
  }
  done.text = std::move(reply->text);
  return done;
}

}  // namespace

DraftStarter ship_draft_starter(std::weak_ptr<UiEvents> ui, SideBackendFactory backend) {
  return [ui = std::move(ui),
          backend = std::move(backend)](DraftRequest request) -> std::expected<void, std::string> {
    std::shared_ptr<UiEvents> channel = ui.lock();
    if (!channel) return std::unexpected(std::string("the interface is closing"));
    // Opened here, on the interface thread: the errand owns what it uses,
    // and nothing of the session's set-up is touched once it runs.
    auto made = backend ? backend(request.model)
                        : std::expected<std::unique_ptr<ai::ModelBackend>, std::string>(
                              std::unexpected(std::string("there is no model to ask here")));
    if (!made) return std::unexpected(std::move(made.error()));
    return spawn_errand_thread(std::move(channel), kShipDraftErrand, "ship draft",
                               [model = std::move(*made), request = std::move(request)]() {
                                 return write_draft(*model, request);
                               });
  };
}

}  // namespace vx::tui
