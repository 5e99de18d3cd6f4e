// The `tokens` report over a SpendModel, its savings estimates, the command
// around it, and the context breakdown of a live history.
#include <errno.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "core/lang/lang.h"
#include "core/session/catalog.h"
#include "core/session/spend.h"
#include "core/session/store.h"
#include "platform/text/text.h"

namespace vx::core::session {

namespace {

double u2d(uint64_t v) {
  return static_cast<double>(v);
}

// Read, written and plain parts of a request's input.
struct Split {
  uint64_t read, written, plain;
};
Split split_input(const SpendRequest& r) {
  const uint64_t read = std::min(r.input, r.cache_read);
  const uint64_t written = std::min(r.input - read, r.cache_write);
  return {read, written, r.input - read - written};
}

std::string money_or_empty(const SpendModel& m, double dollars) {
  return m.price.priced ? spend_money_text(dollars) : std::string();
}

}  // namespace

std::string spend_block_label(BlockKind kind) {
  static constexpr std::string_view kEn[] = {"summary",    "your messages", "answers",
                                             "thinking",   "tool calls",    "tool results",
                                             "attachments"};
  // Kept beside the English: the table gives "thinking" another Russian word elsewhere.
  static constexpr std::string_view kRu[] = {"сводка", "сообщения",  "ответы",  "рассуждения",
                                             "вызовы", "результаты", "вложения"};
  const auto i = static_cast<size_t>(kind);
  return std::string(interface_is_russian() ? kRu[i] : kEn[i]);
}

std::string spend_token_text(double v) {
  if (v >= 1'000'000) return fmt::format("{:.2f}M", v / 1'000'000);
  if (v >= 10'000) return fmt::format("{:.0f}k", v / 1000);
  if (v >= 1000) return fmt::format("{:.1f}k", v / 1000);
  return fmt::format("{:.0f}", v);
}

std::string spend_money_text(double dollars) {
  if (std::fabs(dollars) < 0.005) return "<$0.01";
  return fmt::format("${:.2f}", dollars);
}

std::string share_percent_text(double part, double whole) {
  if (whole == 0) return "\u2014";
  return fmt::format("{:.1f}%", part / whole * 100);
}

std::string count_with_noun(uint64_t n, std::string_view singular, std::string_view plural) {
  return fmt::format("{} {}", n, count_noun(interface_is_russian(), n, singular, plural));
}

namespace {

// Marks of one measure: whether each block is replaced and from which request.
struct Replacement {
  std::vector<bool> replaced;
  std::vector<uint64_t> from;
  explicit Replacement(size_t n) : replaced(n, false), from(n, 0) {}
  void mark(size_t i, uint64_t r) {
    replaced[i] = true;
    from[i] = r;
  }
};

bool live_at(const SpendBlock& b, uint64_t k) {
  return b.first <= k && k < b.end;
}

double rewrite_money(const SpendModel& m, double bytes, uint64_t k) {
  if (!m.price.priced || k >= m.scale.size()) return 0;
  return bytes * m.scale[k] * m.price.input_price * (m.price.cache_write_factor - 0.1) / 1e6;
}

// What the blocks after `after` that are still live at k and not replaced
// cost to write into the cache again.
double rewrite_after(const SpendModel& m, const Replacement& t, size_t after, uint64_t k) {
  double bytes = 0;
  for (size_t j = after + 1; j < m.blocks.size(); ++j)
    if (live_at(m.blocks[j], k) && !t.replaced[j]) bytes += u2d(m.blocks[j].size);
  return rewrite_money(m, bytes, k);
}

std::pair<double, double> saved_by_replacement(const SpendModel& m, const Replacement& t,
                                               uint64_t kept) {
  double tokens = 0, money = 0;
  for (size_t i = 0; i < m.blocks.size(); ++i) {
    const SpendBlock& b = m.blocks[i];
    if (!t.replaced[i] || t.from[i] >= b.end) continue;
    const double fraction =
        b.size < kept ? 0.0 : u2d(b.size - kept) / u2d(std::max<uint64_t>(b.size, 1));
    tokens += fraction * u2d(b.size) * (m.scale_sums[b.end] - m.scale_sums[t.from[i]]);
    money += fraction * u2d(b.size) * (m.cost_sums[b.end] - m.cost_sums[t.from[i]]);
  }
  return {tokens, money};
}

std::string kib_text(uint64_t bytes) {
  return fmt::format(fmt::runtime(translate("{} KiB")), bytes / 1024);
}

bool whole_read(const std::string& args) {
  return args.find("\"offset\"") == std::string::npos &&
         args.find("\"limit\"") == std::string::npos;
}

SavingsMeasure measure_reread(const SpendModel& m) {
  Replacement t(m.blocks.size());
  double extra = 0;
  for (size_t k = 0; k < m.blocks.size(); ++k) {
    const SpendBlock& bk = m.blocks[k];
    if (bk.kind != BlockKind::ToolResults || bk.name != "read") continue;
    for (size_t j = k + 1; j < m.blocks.size(); ++j) {
      const SpendBlock& bj = m.blocks[j];
      if (bj.kind != BlockKind::ToolResults || bj.name != "read" || bj.label != bk.label) continue;
      if (!whole_read(bj.argument_text) && bj.argument_text != bk.argument_text) continue;
      if (bj.first < bk.end) {
        t.mark(k, bj.first);
        extra += rewrite_after(m, t, k, bj.first);
      }
      break;
    }
  }
  auto [tokens, money] = saved_by_replacement(m, t, 60);
  return {std::string(translate("a file read again whole: the earlier read gives way to a note")),
          tokens, money, extra};
}

SavingsMeasure measure_thinking(const SpendModel& m) {
  Replacement t(m.blocks.size());
  const uint64_t n = m.requests.size();
  for (size_t i = 0; i < m.blocks.size(); ++i) {
    const SpendBlock& b = m.blocks[i];
    if (b.kind != BlockKind::Thinking || b.first >= b.end || b.first >= n) continue;
    for (uint64_t r = b.first; r < n; ++r) {
      if (m.requests[r].turn > b.turn) {
        if (r < b.end) t.mark(i, r);
        break;
      }
    }
  }
  double extra = 0;
  std::map<uint64_t, size_t> first_dropped;
  for (size_t i = 0; i < m.blocks.size(); ++i)
    if (t.replaced[i]) first_dropped.try_emplace(t.from[i], i);
  for (auto [r, k] : first_dropped) extra += rewrite_after(m, t, k, r);
  auto [tokens, money] = saved_by_replacement(m, t, 0);
  return {std::string(translate("leave out the thinking of the turns before")), tokens, money,
          extra};
}

}  // namespace

SavingsMeasure measure_tool_clearing(const SpendModel& m, uint64_t threshold) {
  Replacement t(m.blocks.size());
  double extra = 0;
  for (uint64_t l = 0; l < m.requests.size(); ++l) {
    std::vector<size_t> live;
    uint64_t cleared = 0;
    for (size_t i = 0; i < m.blocks.size(); ++i) {
      const SpendBlock& b = m.blocks[i];
      if (b.kind != BlockKind::ToolResults || b.name == "task" || b.size <= 120 ||
          b.end <= b.first || !live_at(b, l))
        continue;
      live.push_back(i);
      if (t.replaced[i]) cleared += b.size;
    }
    if (u2d(m.requests[l].input) - u2d(cleared) * m.scale[l] <= u2d(threshold)) continue;
    if (live.size() <= 3) continue;
    std::vector<size_t> candidates;
    double bytes = 0;
    for (size_t x = 0; x + 3 < live.size(); ++x) {
      if (t.replaced[live[x]]) continue;
      candidates.push_back(live[x]);
      bytes += u2d(m.blocks[live[x]].size);
    }
    if (candidates.empty() || bytes * m.scale[l] < u2d(threshold) / 4) continue;
    for (size_t c : candidates) t.mark(c, l);
    extra += rewrite_after(m, t, candidates.front(), l);
  }
  auto [tokens, money] = saved_by_replacement(m, t, 60);
  return {fmt::format(
              fmt::runtime(translate("clear old tool results past {} input, the newest {} kept")),
              spend_token_text(u2d(threshold)), 3),
          tokens, money, extra};
}

SavingsMeasure measure_bash_cap(const SpendModel& m, uint64_t cap) {
  double tokens = 0, money = 0;
  for (const auto& b : m.blocks) {
    if (b.kind != BlockKind::ToolResults || (b.name != "bash" && b.name != "job_output") ||
        b.size <= cap || b.end <= b.first)
      continue;
    tokens += u2d(b.size - cap) * (m.scale_sums[b.end] - m.scale_sums[b.first]);
    money += u2d(b.size - cap) * (m.cost_sums[b.end] - m.cost_sums[b.first]);
  }
  return {fmt::format(fmt::runtime(translate("cap the output of bash at {} (rest to a file)")),
                      kib_text(cap)),
          tokens, money, 0};
}

SavingsMeasure measure_fold_threshold(const SpendModel& m, uint64_t threshold) {
  const double fold_cost = m.price.priced
                               ? (m.price.input_price * m.price.cache_write_factor * 10000 +
                                  m.price.output_price * 2000) /
                                     1e6
                               : 0.0;
  double removed = 0, tokens = 0, money = 0, extra = 0;
  for (uint64_t k = 0; k < m.requests.size(); ++k) {
    if (m.requests[k].after_fold) removed = 0;
    const double f = u2d(m.requests[k].input) - removed;
    const double g = f - u2d(m.base) - 10000;
    if (f > u2d(threshold) && g > 0) {
      removed += g;
      extra += f * m.token_cost[k] + fold_cost;
    }
    tokens += removed;
    money += m.token_cost[k] * removed;
  }
  return {fmt::format(fmt::runtime(translate("fold when the input passes {}")),
                      spend_token_text(u2d(threshold))),
          tokens, money, extra};
}

std::vector<SavingsMeasure> savings_measures(const SpendModel& m) {
  return {measure_tool_clearing(m, 100000),
          measure_tool_clearing(m, 50000),
          measure_tool_clearing(m, 30000),
          measure_reread(m),
          measure_bash_cap(m, 16384),
          measure_bash_cap(m, 8192),
          measure_thinking(m),
          measure_fold_threshold(m, 200000),
          measure_fold_threshold(m, 100000),
          measure_fold_threshold(m, 50000)};
}

namespace {

// The sums over every request that the report's lines are made of.
struct SpendTotals {
  uint64_t input = 0, output = 0, read = 0, written = 0, not_counted = 0;
  std::optional<uint64_t> recorded;  // the charges that are not tokens, in 1e-12 dollars
};

SpendTotals spend_totals(const SpendModel& m) {
  SpendTotals t;
  for (const auto& r : m.requests) {
    t.input = sat_add(t.input, r.input);
    t.output = sat_add(t.output, r.output);
    t.read = sat_add(t.read, r.cache_read);
    t.written = sat_add(t.written, r.cache_write);
    if (r.cost_present) t.recorded = sat_add(t.recorded.value_or(0), r.cost);
    if (!r.counted) ++t.not_counted;
  }
  return t;
}

std::string spend_money_line(const SpendModel& m, const SpendTotals& t) {
  double in_money = 0;
  for (const auto& r : m.requests) {
    const Split s = split_input(r);
    in_money += (u2d(s.read) / 10 + u2d(s.written) * m.price.cache_write_factor + u2d(s.plain)) *
                m.price.input_price / 1e6;
  }
  const double out_money = u2d(t.output) * m.price.output_price / 1e6;
  const double all = in_money + out_money + (t.recorded ? u2d(*t.recorded) / 1e12 : 0);
  return fmt::format(
      fmt::runtime(translate("~{} at ${}/{} a million in/out: the input {}, the output {}\n")),
      spend_money_text(all), m.price.input_price, m.price.output_price, spend_money_text(in_money),
      spend_money_text(out_money));
}

std::string fold_signature_lines(const SpendModel& m) {
  std::string out;
  for (const auto& s : m.fold_signatures) {
    out += fmt::format(fmt::runtime(translate("compact request: {}")), format_signature_line(s));
    if (s.request)
      out += fmt::format(fmt::runtime(translate(" · cache read {}, written {}")),
                         spend_token_text(u2d(s.request->cache_read)),
                         spend_token_text(u2d(s.request->cache_write)));
    if (!s.cost) out += translate(" · cost unknown");
    if (!s.about.empty()) {
      out += " · ";
      platform::push_terminal_safe(s.about, out);
    }
    out += "\n";
  }
  return out;
}

// The session in figures: requests, tokens, money, the average request, the folds' own.
std::string spend_overview(const SpendModel& m, const SpendTotals& t) {
  std::string out;
  const double total = u2d(t.input);
  const uint64_t n = m.requests.size();
  out += fmt::format(fmt::runtime(translate("{} · {} · {} · {} · old tool results cleared {}\n")),
                     m.model.empty() ? "?" : m.model, count_with_noun(n, "request", "requests"),
                     count_with_noun(m.user_turns, "turn", "turns"),
                     count_with_noun(m.folds, "fold", "folds"),
                     count_with_noun(m.clearings, "time", "times"));
  const std::string ratio =
      t.output == 0 ? std::string("\xE2\x80\x94") : fmt::format("{:.0f}", total / u2d(t.output));
  out += fmt::format(
      fmt::runtime(translate(
          "input {} (cache read {} {}, written {}) · output {} · {} input tokens a token of "
          "output\n")),
      spend_token_text(total), spend_token_text(u2d(t.read)),
      share_percent_text(u2d(t.read), total), spend_token_text(u2d(t.written)),
      spend_token_text(u2d(t.output)), ratio);
  if (m.price.priced) out += spend_money_line(m, t);
  if (t.recorded)
    out += fmt::format(fmt::runtime(translate("known non-token charges ${:.4f}\n")),
                       u2d(*t.recorded) / 1e12);
  out += fmt::format(
      fmt::runtime(translate(
          "a request carries {} on average; the system prompt and the tools ≈{} of it\n")),
      spend_token_text(total / u2d(std::max<uint64_t>(n, 1))), spend_token_text(u2d(m.base)));
  if (t.not_counted > 0)
    out +=
        fmt::format(fmt::runtime(translate(
                        "{} of {} requests were not counted by the provider in the journal "
                        "(written before 27.09): estimated at 4 bytes a token, the cache warm\n")),
                    t.not_counted, n);
  out += fold_signature_lines(m);
  return out;
}

// Where the input went: the system prompt and tools, then the blocks by kind and name.
std::string spend_by_kind(const SpendModel& m, double total) {
  std::string out(
      translate("\nwhere the input went (a block's tokens times the requests that carried it):\n"));
  double base_tokens = 0, base_money = 0;
  for (size_t k = 0; k < m.requests.size(); ++k) {
    const double b = u2d(std::min(m.requests[k].input, m.base));
    base_tokens += b;
    base_money += m.token_cost[k] * b;
  }
  out += fmt::format("  {:<28} {:>9} {:>7} {:>8}\n", translate("system prompt + tools"),
                     spend_token_text(base_tokens), share_percent_text(base_tokens, total),
                     money_or_empty(m, base_money));
  struct Group {
    BlockKind kind;
    std::string name;
    double tokens = 0, money = 0;
    uint64_t count = 0, bytes = 0;
  };
  std::vector<Group> groups;
  std::map<std::pair<BlockKind, std::string>, size_t> group_of;
  for (const auto& b : m.blocks) {
    auto [it, fresh] = group_of.try_emplace({b.kind, b.name}, groups.size());
    if (fresh) groups.push_back(Group{b.kind, b.name});
    Group& g = groups[it->second];
    g.tokens += m.block_tokens(b);
    g.money += m.block_money(b);
    ++g.count;
    g.bytes = sat_add(g.bytes, b.size);
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.tokens > b.tokens; });
  for (const auto& g : groups) {
    const std::string label = g.name.empty()
                                  ? spend_block_label(g.kind)
                                  : fmt::format("{}: {}", spend_block_label(g.kind), g.name);
    out += fmt::format(
        "  {:<28} {:>9} {:>7} {:>8}   {} × {} {}\n", label, spend_token_text(g.tokens),
        share_percent_text(g.tokens, total), money_or_empty(m, g.money), g.count,
        spend_token_text(u2d(g.bytes / std::max<uint64_t>(g.count, 1) / 4)), translate("avg"));
  }
  return out;
}

// The `top` heaviest blocks.
std::string heaviest_blocks(const SpendModel& m, uint64_t top, double total) {
  std::string out(translate("\nthe heaviest blocks (size × requests that carried it = tax):\n"));
  std::vector<size_t> order(m.blocks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return m.block_tokens(m.blocks[a]) > m.block_tokens(m.blocks[b]);
  });
  for (size_t i = 0; i < std::min<uint64_t>(top, order.size()); ++i) {
    const SpendBlock& b = m.blocks[order[i]];
    const double t = m.block_tokens(b);
    out += fmt::format("  {:<12} {:>6} × {:<4} = {:>7} {:>6} {:>7}  #{} {}\n",
                       b.name.empty() ? spend_block_label(b.kind) : b.name,
                       spend_token_text(u2d(b.size / 4)), b.end - b.first, spend_token_text(t),
                       share_percent_text(t, total), money_or_empty(m, m.block_money(b)),
                       b.first + 1, b.label);
  }
  return out;
}

// The files the `read` tool gave, the `top` heaviest; nothing when none was read.
std::string files_read(const SpendModel& m, uint64_t top) {
  struct FileGroup {
    std::string label;
    double tokens = 0;
    uint64_t reads = 0, bytes = 0;
  };
  std::vector<FileGroup> files;
  std::unordered_map<std::string, size_t> file_of;
  for (const auto& b : m.blocks) {
    if (b.kind != BlockKind::ToolResults || b.name != "read") continue;
    auto [it, fresh] = file_of.try_emplace(b.label, files.size());
    if (fresh) files.push_back(FileGroup{b.label});
    FileGroup& f = files[it->second];
    f.tokens += m.block_tokens(b);
    ++f.reads;
    f.bytes = sat_add(f.bytes, b.size);
  }
  if (files.empty()) return {};
  uint64_t again = 0;
  for (const auto& f : files) again += f.reads - 1;
  std::string out = fmt::format(
      fmt::runtime(translate("\nfiles read ({} files, {} reads of a file read before):\n")),
      files.size(), again);
  std::stable_sort(files.begin(), files.end(),
                   [](const FileGroup& a, const FileGroup& b) { return a.tokens > b.tokens; });
  for (size_t i = 0; i < std::min<uint64_t>(top, files.size()); ++i)
    out += fmt::format("  {:>9} {:>2}× {:>6}  {}\n", spend_token_text(files[i].tokens),
                       files[i].reads, spend_token_text(u2d(files[i].bytes / 4)), files[i].label);
  return out;
}

// A row per turn, or per request with `steps`.
std::string spend_rows(const SpendModel& m, bool steps) {
  const size_t n = m.requests.size();
  std::string out = fmt::format("\n{:>5} {:>5} {:>9} {:>9} {:>8} {:>7} {:>9}\n",
                                steps ? translate("step") : translate("turn"), translate("reqs"),
                                translate("input"), translate("cache rd"), translate("written"),
                                translate("output"), translate("history"));
  for (size_t k = 0; k < n;) {
    size_t e = k + 1;
    if (!steps)
      while (e < n && m.requests[e].turn == m.requests[k].turn) ++e;
    uint64_t in = 0, rd = 0, wr = 0, o = 0;
    for (size_t j = k; j < e; ++j) {
      in = sat_add(in, m.requests[j].input);
      rd = sat_add(rd, m.requests[j].cache_read);
      wr = sat_add(wr, m.requests[j].cache_write);
      o = sat_add(o, m.requests[j].output);
    }
    out += fmt::format(
        "{:>5} {:>5} {:>9} {:>9} {:>8} {:>7} {:>9}\n", steps ? k + 1 : m.requests[k].turn, e - k,
        spend_token_text(u2d(in)), spend_token_text(u2d(rd)), spend_token_text(u2d(wr)),
        spend_token_text(u2d(o)), spend_token_text(u2d(m.requests[e - 1].history_bytes / 4)));
    k = e;
  }
  return out;
}

std::string savings_lines(const SpendModel& m, double total) {
  std::string out(translate("\nwhat each measure would have saved on this session (estimate):\n"));
  for (const auto& s : savings_measures(m)) {
    std::string money;
    if (m.price.priced) {
      money = s.extra > 0.005
                  ? fmt::format(fmt::runtime(translate(" {} (the cache rewritten: +{})")),
                                spend_money_text(s.money), spend_money_text(s.extra))
                  : " " + spend_money_text(s.money);
    }
    out += fmt::format("  \u2212{:>7} {:>6}{}  {}\n", spend_token_text(s.tokens),
                       share_percent_text(s.tokens, total), money, s.name);
  }
  return out;
}

}  // namespace

std::string spend_report(const SpendModel& m, uint64_t top, bool steps) {
  const SpendTotals totals = spend_totals(m);
  const double total = u2d(totals.input);
  std::string out = spend_overview(m, totals);
  out += spend_by_kind(m, total);
  out += heaviest_blocks(m, top, total);
  out += files_read(m, top);
  out += spend_rows(m, steps);
  out += savings_lines(m, total);
  return out;
}

std::string_view provider_part(std::string_view choice) {
  const size_t at = choice.find('@');
  if (at == std::string_view::npos) return {};
  const std::string_view account = choice.substr(at + 1);
  return account.substr(0, account.find('/'));
}

bool is_kimi_or_anthropic(std::string_view provider) {
  return provider == "kimi" || provider == "anthropic";
}

namespace {

double cache_write_factor_of(std::string_view provider) {
  return is_kimi_or_anthropic(provider) ? 1.25 : 1.0;
}

uint64_t round_money(double v) {
  v = std::round(v);
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

}  // namespace

std::expected<std::string, std::string> tokens_report(const std::string& dir,
                                                      const TokensOptions& options,
                                                      const ListPrice& list_price) {
  std::optional<std::string> path;
  if (options.id) {
    path = find_session_log(dir, *options.id);
    if (!path)
      return std::unexpected(fmt::format(
          fmt::runtime(translate("there is no session `{}` for this directory")), *options.id));
  } else {
    path = most_recent_session(dir);
    if (!path)
      return std::unexpected(std::string(translate("there are no sessions in this directory yet")));
  }
  auto tree = open_session_tree(*path);
  if (!tree) return std::unexpected(tree.error().message);
  if (tree->entries.empty())
    return std::unexpected(fmt::format(fmt::runtime(translate("{}: the session is empty")), *path));
  auto records = read_branch_with_usage(*tree, tree->entries.back().id);
  if (!records) return std::unexpected(records.error().message);

  SpendPrice probe;
  probe.thinking_carried = true;
  const std::string model = analyse_spend(records->records, probe).model;
  const std::string_view provider = provider_part(model);
  SpendPrice price;
  price.thinking_carried = provider.empty() || provider == "kimi" || provider == "google" ||
                           provider == "deepseek" || provider == "anthropic";
  price.cache_write_factor = cache_write_factor_of(provider);
  std::optional<std::pair<double, double>> pair = options.price;
  if (!pair && list_price) pair = list_price(model);
  if (pair) {
    price.priced = true;
    price.input_price = pair->first;
    price.output_price = pair->second;
  }
  SpendModel m = analyse_spend(records->records, price);

  for (auto& s : m.fold_signatures) {
    if (!(options.price || !s.cost) || s.by.empty() || !s.request) continue;
    std::optional<std::pair<double, double>> p = options.price;
    if (!p && list_price) p = list_price(s.by[0].model);
    if (!p) continue;
    const PricedUsage& u = *s.request;
    const uint64_t rd = std::min(u.input, u.cache_read);
    const uint64_t wr = std::min(u.input - rd, u.cache_write);
    const uint64_t plain = u.input - rd - wr;
    const double factor = cache_write_factor_of(provider_part(s.by[0].model));
    const double dollars =
        p->first * (u2d(rd) / 10 + u2d(wr) * factor + u2d(plain)) + p->second * u2d(u.output);
    uint64_t cost = round_money(dollars * 1e6);
    if (u.cost) cost = cost + *u.cost < cost ? UINT64_MAX : cost + *u.cost;
    s.cost = cost;
    s.cost_partial = u.cost_partial || (u.web_searches > 0 && !u.cost);
  }

  std::string name = std::string(path_file_name(*path));
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  if (!is_valid_utf8(name)) name = "?";
  std::string out = fmt::format(fmt::runtime(translate("session {} · ")), name);
  out += spend_report(m, options.top, options.steps);
  if (!m.price.priced)
    out += translate("\nno list price for the model: --price IN/OUT prices it\n");
  // A report over a damaged log says how much of it the figures leave out.
  if (records->passed_over > 0)
    out += fmt::format(
        fmt::runtime(translate("\nthe log could not be read in {} places: the figures leave "
                               "those records out\n")),
        records->passed_over);
  return out;
}

bool write_report_stdout(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // The reader went away (`tokens | head -3`): what it wanted it has.
      return errno == EPIPE;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

std::vector<BreakdownRow> context_breakdown(const std::vector<ai::Message>& messages,
                                            bool summary_first) {
  static constexpr std::string_view kLabels[] = {"summary",    "your messages", "answers",
                                                 "thinking",   "tool calls",    "tool results",
                                                 "attachments"};
  BreakdownRow rows[7];
  for (size_t i = 0; i < 7; ++i) rows[i].label = kLabels[i];
  for (size_t mi = 0; mi < messages.size(); ++mi) {
    const ai::Message& msg = messages[mi];
    const bool summary = summary_first && mi == 0;
    BreakdownRow& texts = rows[msg.role == ai::Role::User ? 1 : 2];
    bool had_text = false;
    for (const auto& b : msg.items) {
      switch (b.kind) {
        case ai::ItemKind::Text:
        case ai::ItemKind::Server:
          if (summary) {
            rows[0].bytes += b.text.size();
          } else {
            texts.bytes += b.text.size();
            had_text = true;
          }
          break;
        case ai::ItemKind::Thinking:
          rows[3].bytes += b.text.size();
          break;
        case ai::ItemKind::ToolUse:
          ++rows[4].count;
          rows[4].bytes += b.name.size() + b.arguments.size();
          break;
        case ai::ItemKind::ToolResult:
          ++rows[5].count;
          rows[5].bytes += b.text.size() + b.note.size();
          break;
        case ai::ItemKind::Image:
          ++rows[6].count;
          if (b.data) {
            rows[6].tokens += image_token_estimate(b.width, b.height);
          } else {
            rows[6].bytes += b.name.size() + 64;
          }
          break;
        case ai::ItemKind::Document:
          ++rows[6].count;
          if (b.data) {
            rows[6].tokens += 2000 * uint64_t{std::max<uint32_t>(1, b.pages)};
          } else {
            rows[6].bytes += b.name.size() + 64;
          }
          break;
      }
    }
    if (had_text) ++texts.count;
  }
  std::vector<BreakdownRow> out;
  out.reserve(7);
  for (auto& r : rows)
    if (r.bytes != 0 || r.tokens != 0) out.push_back(std::move(r));
  return out;
}

std::vector<uint64_t> breakdown_tokens(const std::vector<BreakdownRow>& rows, uint64_t measured,
                                       bool has_measure) {
  std::vector<uint64_t> out;
  out.reserve(rows.size());
  if (!has_measure || measured == 0) {
    for (const auto& r : rows) out.push_back((r.bytes + 3) / 4 + r.tokens);
    return out;
  }
  uint64_t direct = 0, bytes = 0;
  for (const auto& r : rows) {
    direct += r.tokens;
    bytes += r.bytes;
  }
  const uint64_t kept = std::min(measured, direct);
  uint64_t sum = 0;
  for (const auto& r : rows) {
    uint64_t v = std::min(kept, r.tokens);
    if (bytes > 0)
      v += static_cast<uint64_t>(static_cast<unsigned __int128>(measured - kept) * r.bytes / bytes);
    out.push_back(v);
    sum += v;
  }
  if (measured > sum && !rows.empty()) {
    size_t most = 0;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].bytes >= rows[most].bytes) most = i;
    out[most] += measured - sum;
  }
  return out;
}

}  // namespace vx::core::session
