#include "core/turn/event_record.h"

#include "core/session/log.h"

namespace vx::core {

void add_usage(session::PricedUsage& total, const session::PricedUsage& part) {
  const bool uncosted_searches =
      (total.web_searches > 0 && !total.cost) || (part.web_searches > 0 && !part.cost);
  total.input = ai::sat_add(total.input, part.input);
  total.output = ai::sat_add(total.output, part.output);
  total.thinking = ai::sat_add(total.thinking, part.thinking);
  total.cache_read = ai::sat_add(total.cache_read, part.cache_read);
  total.cache_write = ai::sat_add(total.cache_write, part.cache_write);
  total.web_searches = ai::sat_add(total.web_searches, part.web_searches);
  if (part.cost) total.cost = total.cost ? ai::sat_add(*total.cost, *part.cost) : *part.cost;
  total.cost_partial = total.cost_partial || part.cost_partial || uncosted_searches;
}

session::PricedUsage usage_of(const ai::Usage& u) {
  session::PricedUsage p;
  p.cost = u.cost;
  p.input = u.input;
  p.output = u.output;
  p.thinking = u.thinking;
  p.cache_read = u.cache_read;
  p.cache_write = u.cache_write;
  p.web_searches = u.web_search_requests;
  p.cost_partial = u.cost_partial;
  return p;
}

session::PricedUsage fold_usage(const session::Signature& s) {
  session::PricedUsage p = s.request.value_or(session::PricedUsage{});
  p.input = s.input;
  p.output = s.output;
  if (s.cost) p.cost = s.cost;
  p.cost_partial = s.cost_partial || (s.request && s.request->cost_partial);
  return p;
}

namespace {

session::PricedUsage tool_cost(const TurnEvent& e) {
  session::PricedUsage p;
  p.cost = e.cost;
  p.cost_partial = e.cost_partial;
  return p;
}

bool carries_cost(const TurnEvent& e) {
  return e.cost || e.cost_partial;
}

const session::Signature* fold_signature(const TurnEvent& e) {
  if ((e.kind != TurnEventKind::Signature && e.kind != TurnEventKind::FoldRecord) || !e.signature ||
      e.signature->of != session::SignatureOfKind::Fold)
    return nullptr;
  return e.signature.get();
}

}  // namespace

void tally_turn_event(session::PricedUsage& tally, const TurnEvent& e) {
  switch (e.kind) {
    case TurnEventKind::ToolDone:
      if (carries_cost(e)) add_usage(tally, tool_cost(e));
      return;
    case TurnEventKind::StepEnd:
    case TurnEventKind::Check:
      add_usage(tally, usage_of(e.usage));
      return;
    case TurnEventKind::Nested:
      if (e.inner) tally_turn_event(tally, *e.inner);
      return;
    case TurnEventKind::Signature:
      if (const auto* s = fold_signature(e)) add_usage(tally, fold_usage(*s));
      return;
    default:
      return;
  }
}

void record_turn_event(session::SessionRecorder* r, const TurnEvent& e) {
  if (r == nullptr) return;
  switch (e.kind) {
    case TurnEventKind::LogRecord:
      if (e.history != nullptr) {
        if (!session::recorder_append(*r, *e.history, e.history->size())) return;
      } else if (!e.results.empty()) {
        if (!session::recorder_append_results(*r, e.results_at, e.results)) return;
      } else {
        return;
      }
      if (r->log && !r->log->pending_log.empty()) {
        r->fsync_due = true;
        (void)session::flush_recorder(*r);
      }
      return;
    case TurnEventKind::StepEnd: {
      const ai::Usage& u = e.usage;
      const bool counts = u.input || u.output || u.cache_read || u.cache_write ||
                          u.web_search_requests || (!u.cost && !u.cost_partial);
      if (counts)
        session::add_reply_usage(*r, usage_of(u));
      else
        session::add_side_usage(*r, usage_of(u));
      return;
    }
    case TurnEventKind::ToolDone:
      if (carries_cost(e)) session::add_side_usage(*r, tool_cost(e));
      return;
    case TurnEventKind::Nested: {
      const TurnEvent* inner = e.inner.get();
      while (inner != nullptr && inner->kind == TurnEventKind::Nested && inner->inner)
        inner = inner->inner.get();
      if (inner == nullptr) return;
      if (const auto* s = fold_signature(*inner)) {
        (void)session::queue_journal_record(*r, *s);
        return;
      }
      if (e.inner->kind == TurnEventKind::ToolDone && carries_cost(*e.inner))
        session::add_side_usage(*r, tool_cost(*e.inner));
      return;
    }
    default:
      return;
  }
}

}  // namespace vx::core
