// The index-exclusion offer in the question dialog's place: parked while the
// person is busy, shown when free, dropped when the index state moved on.
#include "tui/prompts/exclusion_offer.h"

#include <fmt/format.h>

#include "core/lang/lang.h"
#include "tools/index/advice.h"
#include "tools/index/service.h"
#include "tui/prompts/inquiry.h"
#include "tui/input/menu.h"
#include "tui/prompts/question_window.h"
#include "tui/transcript/rows.h"
#include "tui/app/state.h"

namespace vx::tui {
namespace {

namespace ix = tools::index;

InquiryDialog offer_dialog(const App& app, const ix::Refusal& refusal) {
  std::string_view first = refusal.message;
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  std::string text = fmt::format(
      "Index exclusions: Warning: paths may contain source. Code search will exclude them; Git "
      "ignores "
      "untracked matching paths, not existing tracked files. {} Append checked exclusions to {} "
      "and rebuild.",
      first.empty() ? std::string_view("code index was not built") : first,
      (std::filesystem::path(app.code_index->root()) / ".gitignore").string());
  std::vector<core::QuestionOption> options;
  for (size_t i = 0; i < refusal.exclusions.size() && i < ix::kMaxExclusions; ++i) {
    const ix::Exclusion& e = refusal.exclusions[i];
    options.push_back({fmt::format("{} · estimated {} MiB, {} files", e.pattern,
                                   (e.bytes + (1u << 20) - 1) >> 20, e.files),
                       e.generated ? "possible build/cache directory; review"
                                   : "may contain source; review carefully"});
  }
  InquiryDialog d;
  d.questions.push_back(build_question_state("Index exclusions", text, options, true, false));
  d.kind = DialogKind::ExclusionOffer;
  return d;
}

bool offer_open(const App& app) {
  return app.inquiry && app.inquiry->kind == DialogKind::ExclusionOffer;
}

void drop_offer(App& app) {
  app.parked_offer.reset();
  app.parked_refusal.reset();
  app.open_offer_refusal.reset();
  if (offer_open(app)) app.inquiry.reset();
}

bool person_is_free(const App& app) {
  return app.run_state == RunState::Idle && !app.consent && !app.question && !app.inquiry &&
         !app.pager.open && !app.confirm && !app.jobs_window.open && !app.todo_window.open &&
         !app.plan_view.open && !menu_shows_rows(app) && !app.recall.open;
}

void apply_offer(App& app, uint8_t chosen, platform::MonoTime now) {
  auto refusal = std::move(app.open_offer_refusal);
  app.inquiry.reset();
  if (chosen == 0) return drop_offer(app);
  std::expected<void, std::string> applied =
      !refusal || !app.code_index
          ? std::unexpected(std::string("the index exclusion offer is no longer current"))
          : app.code_index->apply_exclusion_offer(refusal, chosen);
  app.parked_offer.reset();
  app.parked_refusal.reset();
  if (applied) {
    show_flash(app, "code index: applying exclusions and rebuilding", now);
    app.code_index_seen = static_cast<uint8_t>(ix::IndexStatus::Building);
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
  if (!app.code_index) return;
  if (std::shared_ptr<const ix::Refusal> refusal = app.code_index->take_published_offer()) {
    app.parked_offer = offer_dialog(app, *refusal);
    app.parked_refusal = std::move(refusal);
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
  if (!app.parked_offer && !offer_open(app)) return false;
  ix::IndexStatusView v;
  if (app.code_index) v = app.code_index->status_view();
  if (!app.code_index || v.mode == ix::IndexMode::Off || v.status == ix::IndexStatus::None ||
      v.status == ix::IndexStatus::Building) {
    bool was_open = offer_open(app);
    drop_offer(app);
    return was_open;
  }
  if (!app.parked_offer || !person_is_free(app)) return false;
  if (app.code_index->offer_is_current(app.parked_refusal)) {
    app.inquiry = std::move(app.parked_offer);
    app.open_offer_refusal = std::move(app.parked_refusal);
    app.parked_offer.reset();
    return true;
  }
  app.parked_offer.reset();
  app.parked_refusal.reset();
  return false;
}

void park_exclusion_offer(App& app) {
  if (!offer_open(app)) return;
  InquiryDialog d = std::move(*app.inquiry);
  app.inquiry.reset();
  auto refusal = std::move(app.open_offer_refusal);
  if (refusal && app.code_index && !app.parked_offer && app.code_index->offer_is_current(refusal)) {
    app.parked_offer = std::move(d);
    app.parked_refusal = std::move(refusal);
  }
}

KeyOutcome exclusion_offer_key(App& app, KeyEvent key, platform::MonoTime now) {
  if (!offer_open(app) || app.inquiry->questions.empty()) return std::nullopt;
  QuestionState& q = app.inquiry->questions.front();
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

void exclusion_offer_rows(const App& app, std::vector<std::string>& rows) {
  const QuestionState& q = app.inquiry->questions.front();
  QuestionWindowView view;
  view.kind = QuestionKind::ExclusionOffer;
  QuestionStateView s;
  s.header = q.header;
  s.text = q.text;
  for (const auto& o : q.options) s.options.emplace_back(o.first, o.second);
  s.multi = true;
  s.chosen = q.chosen;
  s.highlighted = q.row;
  view.questions.push_back(std::move(s));
  FrameRows f;
  const std::size_t room = app.rows > 6 ? app.rows - 6 : 1;
  (void)render_question_window(view, app.theme, app.content_width, room, f);
  for (std::size_t i = 0; i < f.index; ++i) rows.push_back(std::move(f.rows[i]));
}

}  // namespace vx::tui
