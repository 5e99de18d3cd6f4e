// Token spend analysis: one pass over a branch rebuilding every request and
// the blocks of history it carried, then per-request scales and prefix sums
// so that any block's share of the input costs two subtractions.
#include "core/session/spend.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "json/json.h"
#include "platform/text/strings.h"

namespace vx::core::session {

namespace {

using platform::is_space;

struct ToolCall {
  std::string name, label, args;
};

// The label of a tool call: the first of a few telling keys with a string value.
std::string call_label(std::string_view args) {
  static constexpr std::string_view kKeys[] = {"path",  "command",     "pattern", "url",
                                               "query", "description", "id"};
  size_t i = 0;
  while (i < args.size() && is_space(args[i])) ++i;
  if (i >= args.size() || args[i] != '{') return {};
  json::JsonCursor c(args);
  if (!json::json_begin_object(c)) return {};
  std::optional<std::string> found[std::size(kKeys)];
  for (;;) {
    auto k = json::json_next_key(c);
    if (!k || !*k) break;
    size_t slot = std::size(kKeys);
    for (size_t j = 0; j < std::size(kKeys); ++j)
      if (json::json_string_equals(**k, kKeys[j])) slot = j;
    size_t p = c.pos;
    while (p < args.size() && is_space(args[p])) ++p;
    if (slot < std::size(kKeys) && p < args.size() && args[p] == '"') {
      auto s = json::read_json_string_token(c);
      if (!s) break;
      if (!found[slot]) found[slot] = std::move(*s);
    } else if (!json::json_skip_value(c)) {
      break;
    }
  }
  for (auto& f : found)
    if (f) return first_line_label(*f);
  return {};
}

bool eligible_for_clearing(const SpendBlock& b) {
  return b.kind == BlockKind::ToolResults && b.name != "task" && b.size > 120 && b.end > b.first;
}

// Merges the cost fields of a usage into a request.
void merge_cost(SpendRequest& r, const PricedUsage& u) {
  const bool had_web_no_cost = r.web_searches > 0 && !r.cost_present;
  r.web_searches = sat_add(r.web_searches, u.web_searches);
  if (u.cost_partial || had_web_no_cost || (u.web_searches > 0 && !u.cost)) r.cost_partial = true;
  if (u.cost) {
    r.cost = r.cost_present ? sat_add(r.cost, *u.cost) : *u.cost;
    r.cost_present = true;
  }
}

struct Walk {
  SpendModel m;
  std::vector<size_t> live;
  uint64_t live_bytes = 0;
  std::unordered_map<std::string, ToolCall> calls;
  bool after_fold = false;

  uint64_t now() const { return m.requests.size(); }

  void push_block(SpendBlock b, bool carried = true) {
    b.first = now();
    b.turn = m.user_turns;
    if (!carried) {
      b.end = b.first;
      m.blocks.push_back(std::move(b));
      return;
    }
    live_bytes += b.size;
    live.push_back(m.blocks.size());
    m.blocks.push_back(std::move(b));
  }

  void add_content_block(const ai::ContentItem& c, ai::Role role) {
    SpendBlock b;
    switch (c.kind) {
      case ai::ItemKind::Text:
      case ai::ItemKind::Server:
        b.kind = role == ai::Role::User ? BlockKind::YourMessages : BlockKind::Answers;
        b.size = c.text.size();
        b.label = first_line_label(c.text);
        push_block(std::move(b));
        return;
      case ai::ItemKind::Thinking:
        b.kind = BlockKind::Thinking;
        b.size = c.text.size();
        b.label = first_line_label(c.text);
        push_block(std::move(b), m.price.thinking_carried);
        return;
      case ai::ItemKind::ToolUse:
        b.kind = BlockKind::ToolCalls;
        b.name = c.name;
        b.size = c.name.size() + c.arguments.size();
        b.label = call_label(c.arguments);
        calls[c.id] = ToolCall{c.name, b.label, c.arguments};
        push_block(std::move(b));
        return;
      case ai::ItemKind::ToolResult: {
        b.kind = BlockKind::ToolResults;
        b.size = c.text.size() + c.note.size();
        auto it = calls.find(c.id);
        if (it != calls.end()) {
          b.name = it->second.name;
          b.label = it->second.label;
          b.argument_text = it->second.name + "\n" + it->second.args;
        } else {
          b.argument_text = "\n";
        }
        push_block(std::move(b));
        return;
      }
      case ai::ItemKind::Image:
      case ai::ItemKind::Document: {
        b.kind = BlockKind::Attachments;
        b.label = c.name;
        if (c.data) {
          b.size = c.kind == ai::ItemKind::Image ? 4 * image_token_estimate(c.width, c.height)
                                                 : 8000 * uint64_t{std::max<uint32_t>(1, c.pages)};
        } else {
          b.size = c.name.size() + 64;
        }
        push_block(std::move(b));
        return;
      }
    }
  }

  void add_summary_block(std::string_view text) {
    for (size_t i : live) m.blocks[i].end = now();
    live.clear();
    live_bytes = 0;
    ++m.folds;
    after_fold = true;
    SpendBlock b;
    b.kind = BlockKind::Summary;
    b.size = text.size();
    b.label = first_line_label(text);
    push_block(std::move(b));
  }

  // The provider cleared old tool results on its side when the input dropped
  // by about what those results weighed: mirror that here.
  void mirror_clearing(uint64_t input) {
    if (m.requests.empty() || !m.requests.back().counted || after_fold) return;
    const uint64_t last = m.requests.back().input;
    const uint64_t drop = last > input ? last - input : 0;
    std::vector<size_t> results;
    for (size_t i : live)
      if (m.blocks[i].kind == BlockKind::ToolResults) results.push_back(i);
    if (results.size() <= 3) return;
    results.resize(results.size() - 3);
    std::vector<size_t> kept;
    uint64_t bytes = 0;
    for (size_t i : results) {
      if (!eligible_for_clearing(m.blocks[i])) continue;
      kept.push_back(i);
      bytes += m.blocks[i].size;
    }
    const uint64_t freed = bytes / 4;
    if (drop < 1000 || freed * 2 < drop) return;
    ++m.clearings;
    for (size_t i : kept) {
      m.blocks[i].end = now();
      live.erase(std::find(live.begin(), live.end(), i));
      live_bytes -= m.blocks[i].size;
      SpendBlock n;
      n.kind = BlockKind::ToolResults;
      n.name = m.blocks[i].name;
      n.label = "(cleared) " + m.blocks[i].label;
      n.size = 96;
      push_block(std::move(n));
    }
  }

  void open_spend_request(const std::optional<PricedUsage>& usage) {
    if (usage && usage->input > 0) mirror_clearing(usage->input);
    SpendRequest r;
    if (usage) {
      r.input = usage->input;
      r.output = usage->output;
      r.cache_read = usage->cache_read;
      r.cache_write = usage->cache_write;
      r.web_searches = usage->web_searches;
      r.cost_present = usage->cost.has_value();
      r.cost = usage->cost.value_or(0);
      r.cost_partial = usage->cost_partial;
    }
    r.history_bytes = live_bytes;
    r.turn = m.user_turns;
    r.counted = r.input > 0;
    r.after_fold = after_fold;
    after_fold = false;
    m.requests.push_back(r);
  }

  void message(const ai::Message& msg, bool opens) {
    if (msg.role == ai::Role::Assistant) {
      if (opens) open_spend_request(pending_usage);
    } else if (opens && std::any_of(msg.items.begin(), msg.items.end(), [](const auto& b) {
                 return b.kind != ai::ItemKind::ToolResult;
               })) {
      ++m.user_turns;
    }
    for (const auto& b : msg.items) add_content_block(b, msg.role);
  }

  std::optional<PricedUsage> pending_usage;
};

uint64_t clamp_to_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

void compute_base_and_scales(SpendModel& m) {
  std::vector<std::pair<double, double>> points;
  for (const auto& r : m.requests)
    if (r.counted)
      points.emplace_back(static_cast<double>(r.history_bytes), static_cast<double>(r.input));
  double base = 0;
  if (!points.empty()) {
    double lowest = INFINITY, smallest_input = INFINITY;
    for (auto [x, y] : points) {
      lowest = std::min(lowest, y - x / 4);
      smallest_input = std::min(smallest_input, y);
    }
    base = std::max(0.0, lowest);
    if (points.size() >= 3) {
      double mx = 0, my = 0;
      for (auto [x, y] : points) {
        mx += x;
        my += y;
      }
      mx /= static_cast<double>(points.size());
      my /= static_cast<double>(points.size());
      double sxx = 0, sxy = 0;
      for (auto [x, y] : points) {
        sxx += (x - mx) * (x - mx);
        sxy += (x - mx) * (y - my);
      }
      if (sxx > 0) {
        const double slope = sxy / sxx;
        const double intercept = my - slope * mx;
        if (slope >= 0.05 && slope <= 1.0 && intercept >= 0)
          base = std::min(smallest_input, intercept);
      }
    }
  }
  m.base = clamp_to_u64(std::trunc(base));

  uint64_t prev = 0;
  for (auto& r : m.requests) {
    if (r.counted) {
      prev = r.input;
      continue;
    }
    r.input = sat_add(m.base, r.history_bytes / 4);
    r.cache_read = r.after_fold ? 0 : std::min(r.input, prev);
    prev = r.input;
  }

  for (const auto& r : m.requests) {
    const double in = static_cast<double>(r.input);
    const double over = r.input > m.base ? static_cast<double>(r.input - m.base) : 0.0;
    const double scale = r.history_bytes ? over / static_cast<double>(r.history_bytes) : 0.0;
    double cost = 0;
    if (r.input > 0 && m.price.priced) {
      const uint64_t read = std::min(r.input, r.cache_read);
      const uint64_t written = std::min(r.input - read, r.cache_write);
      const uint64_t plain = r.input - read - written;
      cost =
          (static_cast<double>(read) / 10 +
           static_cast<double>(written) * m.price.cache_write_factor + static_cast<double>(plain)) *
          m.price.input_price / 1e6 / in;
    }
    m.scale.push_back(scale);
    m.token_cost.push_back(cost);
    m.scale_sums.push_back(m.scale_sums.back() + scale);
    m.cost_sums.push_back(m.cost_sums.back() + scale * cost);
  }
}

}  // namespace

uint64_t image_token_estimate(uint32_t w, uint32_t h) {
  const uint64_t area = uint64_t{w} * h;
  if (area == 0) return 1600;
  return std::min<uint64_t>(1600, std::max<uint64_t>(1, area / 750));
}

double SpendModel::block_tokens(const SpendBlock& b) const {
  if (b.end <= b.first) return 0;
  return static_cast<double>(b.size) * (scale_sums[b.end] - scale_sums[b.first]);
}

double SpendModel::block_money(const SpendBlock& b) const {
  if (b.end <= b.first) return 0;
  return static_cast<double>(b.size) * (cost_sums[b.end] - cost_sums[b.first]);
}

std::string first_line_label(std::string_view text) {
  while (!text.empty()) {
    std::string_view line = platform::trim_spaces(platform::take_line(text));
    if (line.empty()) continue;
    size_t chars = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
      if (chars == 60) return std::string(line.substr(0, i)) + "\u2026";
      ++chars;
    }
    return std::string(line);
  }
  return {};
}

SpendModel analyse_spend(const std::vector<RecordWithUsage>& records, const SpendPrice& price) {
  Walk w;
  w.m.price = price;
  for (const auto& rec : records) {
    const LogRecord& r = rec.line.record;
    switch (r.kind) {
      case RecordKind::Meta:
        if (w.m.model.empty()) w.m.model = r.model;
        break;
      case RecordKind::Model:
        w.m.model = r.model;
        break;
      case RecordKind::Message:
        w.pending_usage = rec.usage;
        w.message(r.message, true);
        break;
      case RecordKind::Summary:
        w.add_summary_block(r.text);
        break;
      case RecordKind::Compact:
        for (const auto& n : r.compact) {
          if (n.kind == RecordKind::Message) w.message(n.message, false);
          if (n.kind == RecordKind::Summary) w.add_summary_block(n.text);
          if (n.kind == RecordKind::Model) w.m.model = n.model;
        }
        break;
      case RecordKind::Head: {
        if (!rec.usage) break;
        const PricedUsage& u = *rec.usage;
        if (!w.m.requests.empty() && w.m.requests.back().turn == w.m.user_turns) {
          SpendRequest& q = w.m.requests.back();
          q.input = sat_add(q.input, u.input);
          q.output = sat_add(q.output, u.output);
          q.cache_read = sat_add(q.cache_read, u.cache_read);
          q.cache_write = sat_add(q.cache_write, u.cache_write);
          if (u.input > 0) q.counted = true;
          merge_cost(q, u);
        } else {
          w.open_spend_request(u);
        }
        break;
      }
      case RecordKind::Signed:
        if (r.signature.of == SignatureOfKind::Fold) w.m.fold_signatures.push_back(r.signature);
        break;
      default:
        break;
    }
  }
  const uint64_t n = w.m.requests.size();
  for (auto& b : w.m.blocks) b.end = std::min(b.end, n);
  compute_base_and_scales(w.m);
  return std::move(w.m);
}

}  // namespace vx::core::session
