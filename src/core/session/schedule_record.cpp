// Schedule entries of the session log.
#include "core/session/schedule_record.h"

#include <algorithm>
#include <array>

#include "core/schedule/when.h"
#include "core/session/json_steps.h"
#include "platform/text/strings.h"

namespace vx::core::session {

using namespace json;

namespace {

constexpr std::string_view kMarks[] = {"running", "ok",      "failed", "stopped",
                                       "said",    "skipped", "missed"};
constexpr std::string_view kStates[] = {"armed", "paused", "done", "expired"};
constexpr std::string_view kPlacements[] = {"here", "apart", "out"};

uint64_t non_negative(int64_t v) {
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

JsonResult<std::vector<ScheduleRun>> read_schedule_history(JsonCursor& c) {
  std::vector<ScheduleRun> out;
  VX_J_VOID(json_begin_array(c));
  while (VX_J(json_next_element(c))) {
    VX_J_VOID(json_begin_object(c));
    ScheduleRun r;
    for (;;) {
      auto k = VX_J(json_next_key(c));
      if (!k) break;
      if (key_is(*k, "slot")) {
        r.slot = VX_J(json_read_i64(c));
      } else if (key_is(*k, "fired")) {
        r.fired = VX_J(json_read_i64(c));
      } else if (key_is(*k, "cents")) {
        r.cents = non_negative(VX_J(json_read_i64(c)));
      } else if (key_is(*k, "tokens")) {
        r.tokens = non_negative(VX_J(json_read_i64(c)));
      } else if (key_is(*k, "mark")) {
        const std::string m = VX_J(read_json_string_token(c));
        r.mark = 0;
        for (size_t i = 0; i < std::size(kMarks); ++i)
          if (m == kMarks[i]) r.mark = static_cast<uint8_t>(i);
      } else if (key_is(*k, "line")) {
        r.line = VX_J(read_json_string_token(c));
      } else {
        VX_J_VOID(json_skip_value(c));
      }
    }
    out.push_back(std::move(r));
  }
  if (out.size() > 16) out.resize(16);
  return out;
}

}  // namespace

bool cron_is_valid(std::string_view expr) {
  return schedule::parse_cron(expr).has_value();
}

JsonResult<std::vector<ScheduleEntry>> read_schedule_list(JsonCursor& c) {
  std::vector<ScheduleEntry> out;
  VX_J_VOID(json_begin_array(c));
  while (VX_J(json_next_element(c))) {
    VX_J_VOID(json_begin_object(c));
    ScheduleEntry e;
    std::optional<std::string> origin, placement, status, cron;
    std::optional<int64_t> at, every, anchor;
    bool paced = false;
    for (;;) {
      auto k = VX_J(json_next_key(c));
      if (!k) break;
      const JsonStr& key = *k;
      std::string* text = key_is(key, "id")       ? &e.id
                          : key_is(key, "said")   ? &e.said
                          : key_is(key, "prompt") ? &e.prompt
                          : key_is(key, "why")    ? &e.why
                                                  : nullptr;
      std::optional<std::string>* word = key_is(key, "origin")      ? &origin
                                         : key_is(key, "placement") ? &placement
                                         : key_is(key, "status")    ? &status
                                         : key_is(key, "cron")      ? &cron
                                                                    : nullptr;
      std::optional<int64_t>* opt = key_is(key, "expires")      ? &e.expires
                                    : key_is(key, "next")       ? &e.next
                                    : key_is(key, "last_slot")  ? &e.last_slot
                                    : key_is(key, "last_fired") ? &e.last_fired
                                    : key_is(key, "at")         ? &at
                                    : key_is(key, "every")      ? &every
                                    : key_is(key, "anchor")     ? &anchor
                                                                : nullptr;
      if (text) {
        *text = VX_J(read_json_string_token(c));
      } else if (word) {
        *word = VX_J(read_json_string_token(c));
      } else if (opt) {
        *opt = VX_J(json_read_i64(c));
      } else if (key_is(key, "remind")) {
        e.remind = VX_J(json_read_bool(c));
      } else if (key_is(key, "paced")) {
        paced = VX_J(json_read_bool(c));
      } else if (key_is(key, "created")) {
        e.created = VX_J(json_read_i64(c));
      } else if (key_is(key, "day")) {
        e.day = VX_J(json_read_i64(c));
      } else if (key_is(key, "runs")) {
        e.runs = static_cast<uint32_t>(
            std::min<uint64_t>(non_negative(VX_J(json_read_i64(c))), 0xFFFFFFFFu));
      } else if (key_is(key, "fails") || key_is(key, "silent")) {
        const auto v =
            static_cast<uint8_t>(std::min<uint64_t>(non_negative(VX_J(json_read_i64(c))), 255));
        (key_is(key, "fails") ? e.fails : e.silent) = v;
      } else if (key_is(key, "day_cents") || key_is(key, "cents") || key_is(key, "tokens")) {
        const uint64_t v = non_negative(VX_J(json_read_i64(c)));
        (key_is(key, "day_cents") ? e.day_cents : key_is(key, "cents") ? e.cents : e.tokens) = v;
      } else if (key_is(key, "history")) {
        e.history = VX_J(read_schedule_history(c));
      } else {
        const std::string_view raw = VX_J(json_raw_value(c));
        if (!e.kept.empty()) e.kept.push_back(',');
        e.kept += '"';
        e.kept += key.text;
        e.kept += "\":";
        e.kept += raw;
      }
    }
    if (cron) {
      if (!cron_is_valid(*cron)) continue;
      e.when = ScheduleWhen{ScheduleWhen::Kind::Cron, 0, 0, 0, *cron};
    } else if (paced) {
      e.when = ScheduleWhen{};
      e.when.kind = ScheduleWhen::Kind::Paced;
    } else if (every || anchor) {
      e.when.kind = ScheduleWhen::Kind::Every;
      e.when.every = every ? (*every < 1 ? 1 : static_cast<uint64_t>(*every)) : 60;
      e.when.anchor = anchor.value_or(0);
    } else if (at) {
      e.when.kind = ScheduleWhen::Kind::At;
      e.when.at = *at;
    } else {
      continue;
    }
    if (e.id.empty() || e.prompt.empty()) continue;
    e.origin = origin == "model" ? ScheduleEntry::Origin::Model : ScheduleEntry::Origin::Person;
    e.placement = placement == "out"     ? ScheduleEntry::Placement::Out
                  : placement == "apart" ? ScheduleEntry::Placement::Apart
                                         : ScheduleEntry::Placement::Here;
    e.state = status == "armed"     ? ScheduleEntry::State::Armed
              : status == "done"    ? ScheduleEntry::State::Done
              : status == "expired" ? ScheduleEntry::State::Expired
                                    : ScheduleEntry::State::Paused;
    if (e.state == ScheduleEntry::State::Armed || e.state == ScheduleEntry::State::Expired)
      e.why.clear();
    out.push_back(std::move(e));
  }
  return out;
}

void write_schedule_list(const std::vector<ScheduleEntry>& list, JsonWriter& w) {
  jsonw_begin_array(w);
  for (const auto& e : list) {
    jsonw_begin_object(w);
    jsonw_string_lossy(jsonw_key(w, "id"), e.id);
    jsonw_string(jsonw_key(w, "origin"),
                 e.origin == ScheduleEntry::Origin::Model ? "model" : "person");
    if (e.remind) jsonw_bool(jsonw_key(w, "remind"), true);
    switch (e.when.kind) {
      case ScheduleWhen::Kind::At:
        jsonw_i64(jsonw_key(w, "at"), e.when.at);
        break;
      case ScheduleWhen::Kind::Every:
        jsonw_u64(jsonw_key(w, "every"), e.when.every);
        jsonw_i64(jsonw_key(w, "anchor"), e.when.anchor);
        break;
      case ScheduleWhen::Kind::Cron:
        jsonw_string_lossy(jsonw_key(w, "cron"), e.when.cron);
        break;
      case ScheduleWhen::Kind::Paced:
        jsonw_bool(jsonw_key(w, "paced"), true);
        break;
    }
    jsonw_string_lossy(jsonw_key(w, "said"), e.said);
    jsonw_string_lossy(jsonw_key(w, "prompt"), e.prompt);
    jsonw_string(jsonw_key(w, "placement"), kPlacements[static_cast<size_t>(e.placement)]);
    jsonw_string(jsonw_key(w, "status"), kStates[static_cast<size_t>(e.state)]);
    if ((e.state == ScheduleEntry::State::Paused || e.state == ScheduleEntry::State::Done) &&
        !e.why.empty())
      jsonw_string_lossy(jsonw_key(w, "why"), e.why);
    jsonw_i64(jsonw_key(w, "created"), e.created);
    if (e.expires) jsonw_i64(jsonw_key(w, "expires"), *e.expires);
    if (e.next) jsonw_i64(jsonw_key(w, "next"), *e.next);
    if (e.last_slot) jsonw_i64(jsonw_key(w, "last_slot"), *e.last_slot);
    if (e.last_fired) jsonw_i64(jsonw_key(w, "last_fired"), *e.last_fired);
    jsonw_u64(jsonw_key(w, "runs"), e.runs);
    jsonw_u64(jsonw_key(w, "fails"), e.fails);
    jsonw_u64(jsonw_key(w, "silent"), e.silent);
    jsonw_i64(jsonw_key(w, "day"), e.day);
    jsonw_u64(jsonw_key(w, "day_cents"), e.day_cents);
    jsonw_u64(jsonw_key(w, "cents"), e.cents);
    jsonw_u64(jsonw_key(w, "tokens"), e.tokens);
    jsonw_key(w, "history");
    jsonw_begin_array(w);
    for (const auto& r : e.history) {
      jsonw_begin_object(w);
      jsonw_i64(jsonw_key(w, "slot"), r.slot);
      jsonw_i64(jsonw_key(w, "fired"), r.fired);
      jsonw_string(jsonw_key(w, "mark"), kMarks[std::min<size_t>(r.mark, 6)]);
      jsonw_string_lossy(jsonw_key(w, "line"), r.line);
      jsonw_u64(jsonw_key(w, "cents"), r.cents);
      jsonw_u64(jsonw_key(w, "tokens"), r.tokens);
      jsonw_end_object(w);
    }
    jsonw_end_array(w);
    if (!e.kept.empty()) {
      // Kept members are appended as they were read, after the known ones.
      w.buf.push_back(',');
      w.buf += e.kept;
    }
    jsonw_end_object(w);
  }
  jsonw_end_array(w);
}

}  // namespace vx::core::session
