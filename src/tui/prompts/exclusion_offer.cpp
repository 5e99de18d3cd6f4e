// The index-exclusion offer in the question dialog's place: parked while the
// person is busy, shown when free, dropped when the index state moved on.
#include "tui/prompts/exclusion_offer.h"

#include <fmt/format.h>

#include "core/lang/lang.h"
#include "tools/index/advice.h"
#include "tools/index/service.h"
#include "tui/prompts/inquiry.h"
#include "tui/input/menu.h"
#include "tui/transcript/rows.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace {

namespace ix = tools::index;

InquiryDialog offer_dialog(const App& app, const ix::Refusal& refusal) {
  std::string_view line = refusal.message;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // The refusal's first line stands between two sentences here: it is made
  // one of its own.
  std::string first(line.empty() ? std::string_view("code index was not built") : line);
  if (first[0] >= 'a' && first[0] <= 'z') first[0] = static_cast<char>(first[0] - 'a' + 'A');
  if (!first.ends_with('.') && !first.ends_with('!') && !first.ends_with('?')) first += '.';
  std::string text = fmt::format(
      "Index exclusions: Warning: paths may contain source. Code search will exclude them; Git "
      "ignores "
      "untracked matching paths, not existing tracked files. {} Append checked exclusions to {} "
      "and rebuild.",
      first, (std::filesystem::path(app.services.code_index->root()) / ".gitignore").string());
  std::vector<core::QuestionOption> options;
  for (size_t i = 0; i < refusal.exclusions.size() && i < ix::kMaxExclusions; ++i) {
    const ix::Exclusion& e = refusal.exclusions[i];
    options.push_back({fmt::format("{} · estimated {}, {}", e.pattern, ix::estimated_size(e.bytes),
                                   ix::file_count_text(e.files)),
                       e.generated ? "possible build/cache directory; review"
                                   : "may contain source; review carefully"});
  }
  InquiryDialog d;
  d.questions.push_back(build_question_state("Index exclusions", text, options, true, false));
  d.kind = DialogKind::ExclusionOffer;
  return d;
}

bool offer_open(const App& app) {
  return app.prompts.inquiry && app.prompts.inquiry->kind == DialogKind::ExclusionOffer;
}

void drop_offer(App& app) {
  app.prompts.parked_offer.reset();
  app.prompts.parked_refusal.reset();
  app.prompts.open_offer_refusal.reset();
  if (offer_open(app)) app.prompts.inquiry.reset();
}

bool person_is_free(const App& app) {
  return app.turn.run_state == RunState::Idle && !app.prompts.consent && !app.prompts.question && !app.prompts.inquiry &&
         !app.text.pager.open && !app.prompts.confirm && !app.jobs.window.open && !app.todo.window.open &&
         !app.workflows.plan.open && !menu_shows_rows(app) && !app.line.recall.open;
}

void apply_offer(App& app, uint8_t chosen, platform::MonoTime now) {
  auto refusal = std::move(app.prompts.open_offer_refusal);
  app.prompts.inquiry.reset();
  if (chosen == 0) return drop_offer(app);
  std::expected<void, std::string> applied =
      !refusal || !app.services.code_index
          ? std::unexpected(std::string("the index exclusion offer is no longer current"))
          : app.services.code_index->apply_exclusion_offer(refusal, chosen);
  app.prompts.parked_offer.reset();
  app.prompts.parked_refusal.reset();
  if (applied) {
    show_flash(app, "code index: applying exclusions and rebuilding", now);
    app.services.code_index_seen = static_cast<uint8_t>(ix::IndexStatus::Building);
  } else {
    push_notice(
        app,
        std::string(core::translate("code index exclusions were not applied: ")) + applied.error(),
        StyleSlot::text);
  }
}

}  // namespace

void on_code_index_offer(App& app, platform::MonoTime now) {
  (void)now;
  if (!app.services.code_index) return;
  if (std::shared_ptr<const ix::Refusal> refusal = app.services.code_index->take_published_offer()) {
    app.prompts.parked_offer = offer_dialog(app, *refusal);
    app.prompts.parked_refusal = std::move(refusal);
    if (!show_parked_exclusion_offer(app))
      push_notice(
          app,
          core::translate(
              "code index was not built: exclusion choices will wait until the input is free"),
          StyleSlot::text);
    return;
  }
  (void)show_parked_exclusion_offer(app);
}

bool show_parked_exclusion_offer(App& app) {
  if (!app.prompts.parked_offer && !offer_open(app)) return false;
  ix::IndexStatusView v;
  if (app.services.code_index) v = app.services.code_index->status_view();
  if (!app.services.code_index || v.mode == ix::IndexMode::Off || v.status == ix::IndexStatus::None ||
      v.status == ix::IndexStatus::Building) {
    bool was_open = offer_open(app);
    drop_offer(app);
    return was_open;
  }
  if (!app.prompts.parked_offer || !person_is_free(app)) return false;
  if (app.services.code_index->offer_is_current(app.prompts.parked_refusal)) {
    app.prompts.inquiry = std::move(app.prompts.parked_offer);
    app.prompts.open_offer_refusal = std::move(app.prompts.parked_refusal);
    app.prompts.parked_offer.reset();
    return true;
  }
  app.prompts.parked_offer.reset();
  app.prompts.parked_refusal.reset();
  return false;
}

void park_exclusion_offer(App& app) {
  if (!offer_open(app)) return;
  InquiryDialog d = std::move(*app.prompts.inquiry);
  app.prompts.inquiry.reset();
  auto refusal = std::move(app.prompts.open_offer_refusal);
  if (refusal && app.services.code_index && !app.prompts.parked_offer && app.services.code_index->offer_is_current(refusal)) {
    app.prompts.parked_offer = std::move(d);
    app.prompts.parked_refusal = std::move(refusal);
  }
}

KeyOutcome exclusion_offer_key(App& app, KeyEvent key, platform::MonoTime now) {
  if (!offer_open(app) || app.prompts.inquiry->questions.empty()) return std::nullopt;
  QuestionState& q = app.prompts.inquiry->questions.front();
  const size_t n = q.options.size(), rows = q.rows();
  auto plain = [&](KeyKind kind) { return key.kind() == kind && key.mods == 0; };
  auto toggle = [&](size_t i) { q.chosen = static_cast<uint8_t>(q.chosen ^ (1u << i)); };
  if (key.kind() == KeyKind::Esc ||
      (key.kind() == KeyKind::Char && key.mods == kCtrl && key.ch() == 'c')) {
    drop_offer(app);
  } else if (key.kind() == KeyKind::Char && key.mods == 0 && key.ch() == ' ') {
    if (q.row < n) toggle(q.row);
  } else if (key.kind() == KeyKind::Char && key.mods == 0 && key.ch() >= '1' && key.ch() <= '5') {
    size_t i = key.ch() - '1';
    if (i < n) {
      q.row = i;
      toggle(i);
    }
  } else if (plain(KeyKind::Enter)) {
    apply_offer(app, q.chosen, now);
  } else if (plain(KeyKind::Up) || (key.kind() == KeyKind::Tab && key.mods == kShift)) {
    q.row = (q.row + rows - 1) % rows;
  } else if (plain(KeyKind::Down) || plain(KeyKind::Tab)) {
    q.row = (q.row + 1) % rows;
  } else if (plain(KeyKind::Home)) {
    q.row = 0;
  } else if (plain(KeyKind::End)) {
    q.row = rows - 1;
  }
  return OutDone{};
}

}  // namespace vx::tui
