// The searches here run over the 240 non-basic table entries for at most 17 slots with a few
// retries each, and only when a theme is built, so plain loops serve.
#include "tui/render/colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vx::tui {
namespace {

void push_number(std::string& out, unsigned n) {
  out += std::to_string(n);
}

// `base` is 30 for a foreground, 40 for a background.
void push_colour(std::string& out, const SgrColour& c, unsigned base) {
  if (c.kind == SgrColourKind::None) return;
  if (!out.empty()) out += ';';
  switch (c.kind) {
    case SgrColourKind::Basic:
      push_number(out, c.n < 8 ? base + c.n : base + 60 + (c.n - 8u));
      break;
    case SgrColourKind::Indexed:
      push_number(out, base + 8);
      out += ";5;";
      push_number(out, c.n);
      break;
    case SgrColourKind::Rgb:
      push_number(out, base + 8);
      out += ";2;";
      push_number(out, c.rgb.r);
      out += ';';
      push_number(out, c.rgb.g);
      out += ';';
      push_number(out, c.rgb.b);
      break;
    case SgrColourKind::None:
      break;
  }
}

// From a table made on first use: finding a style's nearest palette entry
// weighs the contrast of every entry, six pow() calls each, and that was most
// of the instructions a start ran before its first frame.
double linear_channel(std::uint8_t c) {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (unsigned v = 0; v < t.size(); ++v) {
      const double x = v / 255.0;
      t[v] = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table[c];
}

// The colour a style's background leaves on the screen: its own when it has a table or
// 24-bit one, else the palette's.
std::optional<Rgb> colour_rgb(const SgrColour& c) {
  if (c.kind == SgrColourKind::Rgb) return c.rgb;
  if (c.kind == SgrColourKind::Indexed) return indexed_colour_rgb(c.n);
  return std::nullopt;
}

bool extended(const SgrColour& c) {
  return c.kind == SgrColourKind::Rgb || (c.kind == SgrColourKind::Indexed && c.n >= 16);
}

// The tint of a colour against the background: the channel standing out above the other two
// and the one falling behind them, each only when the gap is at least 12.
struct Tint {
  int dominant = -1, weak = -1;  // 0 red, 1 green, 2 blue; -1 none
  friend bool operator==(const Tint&, const Tint&) = default;
  bool any() const { return dominant >= 0 || weak >= 0; }
};

Tint tint_of(Rgb c, Rgb bg) {
  const int d[3] = {int{c.r} - bg.r, int{c.g} - bg.g, int{c.b} - bg.b};
  // Channel order by falling difference. A gap of 12 leaves the channel it singles out
  // unique, so the order among equal values never decides.
  int order[3] = {0, 1, 2};
  std::stable_sort(order, order + 3, [&](int a, int b) { return d[a] > d[b]; });
  Tint t;
  if (d[order[0]] - d[order[1]] >= 12) t.dominant = order[0];
  if (d[order[1]] - d[order[2]] >= 12) t.weak = order[2];
  return t;
}

// The table entry standing in for a 24-bit background: close to it, as far from the palette
// background as it was (up to a small floor), on the same side in luminance, with the same
// tint, and for the selection keeping most of the text's contrast.
std::uint8_t adapt_background(Rgb b, Rgb palette_bg, Rgb text, bool selected) {
  const double w = contrast_ratio(b, palette_bg);
  const double floor = std::min(w, selected ? 1.1 : 1.05);
  const Tint tint = tint_of(b, palette_bg);
  const double text_floor = selected ? 0.9 * contrast_ratio(text, b) : 0.0;
  const double bg_lum = relative_luminance(palette_bg);
  const bool darker = relative_luminance(b) < bg_lum;
  std::optional<std::uint8_t> best;
  std::uint32_t best_distance = 0;
  for (unsigned n = 16; n <= 255; ++n) {
    const Rgb c = indexed_colour_rgb(static_cast<std::uint8_t>(n));
    if (contrast_ratio(c, palette_bg) < floor) continue;
    if ((relative_luminance(c) < bg_lum) != darker) continue;
    if (tint.any() && !(tint_of(c, palette_bg) == tint)) continue;
    if (selected && contrast_ratio(text, c) < text_floor) continue;
    const std::uint32_t dist = redmean_distance(c, b);
    if (!best || dist < best_distance) {
      best = static_cast<std::uint8_t>(n);
      best_distance = dist;
    }
  }
  if (best) return *best;
  return nearest_indexed_colour(b, palette_bg, {}, w);
}

constexpr std::size_t kSelectedSlot = 7;
constexpr std::size_t kMaxExcluded = 8;

std::string adapt_one(const std::string& escape, std::size_t slot, Rgb text, Rgb palette_bg,
                      std::span<const std::string> earlier_outputs) {
  std::vector<std::uint8_t> excluded;
  for (;;) {
    const auto parsed = parse_sgr_style(escape);
    if (!parsed || (!extended(parsed->fg) && !extended(parsed->bg))) return escape;
    SgrStyle style = *parsed;
    Rgb old_bg = palette_bg, new_bg = palette_bg;
    if (style.bg.kind == SgrColourKind::Rgb) {
      old_bg = style.bg.rgb;
      const std::uint8_t entry =
          adapt_background(style.bg.rgb, palette_bg, text, slot == kSelectedSlot);
      style.bg = {SgrColourKind::Indexed, entry, {}};
      new_bg = indexed_colour_rgb(entry);
    } else if (style.bg.kind == SgrColourKind::Indexed && style.bg.n >= 16) {
      old_bg = new_bg = indexed_colour_rgb(style.bg.n);
    }
    if (style.fg.kind == SgrColourKind::Rgb) {
      const Rgb f = style.fg.rgb;
      const double floor = std::max(contrast_ratio(f, old_bg), contrast_ratio(f, new_bg));
      style.fg = {SgrColourKind::Indexed, nearest_indexed_colour(f, new_bg, excluded, floor), {}};
    }
    std::string out = sgr_style_text(style);
    const bool collides =
        std::find(earlier_outputs.begin(), earlier_outputs.end(), out) != earlier_outputs.end();
    if (collides && style.fg.kind == SgrColourKind::Indexed && excluded.size() < kMaxExcluded) {
      excluded.push_back(style.fg.n);
      continue;
    }
    return out;
  }
}

std::uint8_t mix_channel(std::uint8_t bg, std::uint8_t stop, double t) {
  const double v = std::round((1.0 - t) * bg + t * stop);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

Rgb mix(Rgb bg, Rgb stop, double t) {
  return {mix_channel(bg.r, stop.r, t), mix_channel(bg.g, stop.g, t), mix_channel(bg.b, stop.b, t)};
}

std::uint8_t mean_channel(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint8_t>(std::round((a + b) / 2.0));
}

// The colour nearest the background, between it and the stop, that still reaches the
// required contrast.
Rgb ramp_level(Rgb bg, Rgb stop, double required) {
  double lo = 0.0, hi = 1.0;
  for (int step = 0; step < 20; ++step) {
    const double mid = (lo + hi) / 2.0;
    if (contrast_ratio(mix(bg, stop, mid), bg) < required) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return mix(bg, stop, hi);
}

constexpr std::uint16_t attr(unsigned n) {
  return static_cast<std::uint16_t>(1u << n);
}

std::optional<std::array<std::string, kEffortLevels>> effort_ramp(Rgb base, ColourDepth depth,
                                                                  Rgb bg) {
  const bool dark = relative_luminance(bg) < 0.2;
  const Rgb s2 = dark ? Rgb{95, 235, 130} : Rgb{20, 115, 45};
  const Rgb stops[kEffortLevels] = {
      base,
      {mean_channel(base.r, s2.r), mean_channel(base.g, s2.g), mean_channel(base.b, s2.b)},
      s2,
      dark ? Rgb{255, 185, 95} : Rgb{175, 68, 0},
      dark ? Rgb{255, 118, 118} : Rgb{175, 18, 30},
  };
  double d = 21.0;
  for (const Rgb& s : stops) d = std::min(d, contrast_ratio(s, bg));
  if (!(d > 3.0)) return std::nullopt;
  std::array<std::string, kEffortLevels> out;
  double previous = 0.0;
  for (std::size_t i = 0; i < kEffortLevels; ++i) {
    const double fraction = static_cast<double>(i) / 4.0;
    const Rgb c = ramp_level(bg, stops[i], 3.0 + fraction * (d - 3.0));
    SgrStyle style;
    if (depth == ColourDepth::TrueColour) {
      style.fg = {SgrColourKind::Rgb, 0, c};
    } else {
      const double floor = std::max(previous + 0.05, contrast_ratio(c, bg));
      const std::uint8_t entry = nearest_indexed_colour(c, bg, {}, floor);
      previous = contrast_ratio(indexed_colour_rgb(entry), bg);
      style.fg = {SgrColourKind::Indexed, entry, {}};
    }
    if (i == kEffortLevels - 1) style.attributes = attr(1);
    out[i] = sgr_style_text(style);
  }
  return out;
}

}  // namespace

std::optional<std::uint8_t> parse_u8_decimal(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty() || p.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

std::optional<SgrStyle> parse_sgr_style(std::string_view escape) {
  if (escape.size() < 3 || escape[0] != '\x1b' || escape[1] != '[' || escape.back() != 'm') {
    return std::nullopt;
  }
  std::string_view body = escape.substr(2, escape.size() - 3);
  std::uint8_t params[64];
  std::size_t count = 0;
  for (;;) {
    const std::size_t semi = body.find(';');
    if (count == std::size(params)) return std::nullopt;
    const auto n = parse_u8_decimal(body.substr(0, semi));
    if (!n) return std::nullopt;
    params[count++] = *n;
    if (semi == std::string_view::npos) break;
    body.remove_prefix(semi + 1);
  }
  SgrStyle style;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned p = params[i];
    if (p >= 1 && p <= 9) {
      style.attributes |= attr(p);
    } else if (p >= 30 && p <= 37) {
      style.fg = {SgrColourKind::Basic, static_cast<std::uint8_t>(p - 30), {}};
    } else if (p >= 90 && p <= 97) {
      style.fg = {SgrColourKind::Basic, static_cast<std::uint8_t>(p - 82), {}};
    } else if (p >= 40 && p <= 47) {
      style.bg = {SgrColourKind::Basic, static_cast<std::uint8_t>(p - 40), {}};
    } else if (p >= 100 && p <= 107) {
      style.bg = {SgrColourKind::Basic, static_cast<std::uint8_t>(p - 92), {}};
    } else if (p == 38 || p == 48) {
      SgrColour& target = p == 38 ? style.fg : style.bg;
      if (i + 2 < count && params[i + 1] == 5) {
        target = {SgrColourKind::Indexed, params[i + 2], {}};
        i += 2;
      } else if (i + 4 < count && params[i + 1] == 2) {
        target = {SgrColourKind::Rgb, 0, {params[i + 2], params[i + 3], params[i + 4]}};
        i += 4;
      } else {
        return std::nullopt;
      }
    } else if (p == 39) {
      style.fg = {};
    } else if (p == 49) {
      style.bg = {};
    } else {
      return std::nullopt;
    }
  }
  return style;
}

std::string sgr_style_text(const SgrStyle& style) {
  std::string params;
  for (unsigned a = 1; a <= 9; ++a) {
    if (style.attributes & attr(a)) {
      if (!params.empty()) params += ';';
      push_number(params, a);
    }
  }
  push_colour(params, style.fg, 30);
  push_colour(params, style.bg, 40);
  if (params.empty()) return {};
  return "\x1b[" + params + "m";
}

Rgb indexed_colour_rgb(std::uint8_t entry) {
  static constexpr Rgb kBasic[16] = {
      {0, 0, 0},     {205, 0, 0},     {0, 205, 0},     {205, 205, 0},   {0, 0, 238}, {205, 0, 205},
      {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
      {92, 92, 255}, {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
  };
  static constexpr std::uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
  if (entry < 16) return kBasic[entry];
  if (entry < 232) {
    const unsigned k = entry - 16u;
    return {kLevels[k / 36], kLevels[(k / 6) % 6], kLevels[k % 6]};
  }
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (entry - 232));
  return {grey, grey, grey};
}

double relative_luminance(Rgb c) {
  return 0.0722 * linear_channel(c.b) + 0.7152 * linear_channel(c.g) + 0.2126 * linear_channel(c.r);
}

double contrast_ratio(Rgb a, Rgb b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::uint32_t redmean_distance(Rgb candidate, Rgb target) {
  const std::uint32_t mean = (std::uint32_t{candidate.r} + target.r) >> 1;
  const auto diff = [](std::uint8_t a, std::uint8_t b) -> std::uint32_t {
    return a > b ? a - b : b - a;
  };
  const std::uint32_t dr = diff(candidate.r, target.r), dg = diff(candidate.g, target.g),
                      db = diff(candidate.b, target.b);
  return ((dr * dr * (mean + 512)) >> 8) + 4 * dg * dg + ((db * db * (767 - mean)) >> 8);
}

std::uint8_t nearest_indexed_colour(Rgb target, Rgb background,
                                    std::span<const std::uint8_t> excluded, double floor) {
  std::optional<std::uint8_t> best;
  std::uint32_t best_distance = 0;
  for (unsigned n = 16; n <= 255; ++n) {
    const auto entry = static_cast<std::uint8_t>(n);
    if (std::find(excluded.begin(), excluded.end(), entry) != excluded.end()) continue;
    const Rgb c = indexed_colour_rgb(entry);
    if (contrast_ratio(c, background) < floor) continue;
    const std::uint32_t dist = redmean_distance(c, target);
    if (!best || dist < best_distance) {
      best = entry;
      best_distance = dist;
    }
  }
  if (best) return *best;
  return relative_luminance(background) > 0.5 ? 16 : 231;
}

std::array<std::string, kPaletteSlots> adapt_styles_256(
    std::span<const std::string, kPaletteSlots> escapes, Rgb text_colour, Rgb background) {
  std::array<std::string, kPaletteSlots> out;
  for (std::size_t k = 0; k < kPaletteSlots; ++k) {
    const auto same =
        std::find(escapes.begin(), escapes.begin() + static_cast<std::ptrdiff_t>(k), escapes[k]);
    if (same != escapes.begin() + static_cast<std::ptrdiff_t>(k)) {
      out[k] = out[static_cast<std::size_t>(same - escapes.begin())];
      continue;
    }
    out[k] = adapt_one(escapes[k], k, text_colour, background, std::span(out.data(), k));
  }
  return out;
}

std::array<std::string, kEffortLevels> derive_effort_styles(std::string_view effort_before,
                                                            std::string_view effort_adapted,
                                                            ColourDepth depth, Rgb background) {
  if (depth != ColourDepth::Basic16) {
    if (const auto before = parse_sgr_style(effort_before)) {
      const bool has_base = before->fg.kind == SgrColourKind::Rgb ||
                            (before->fg.kind == SgrColourKind::Indexed && before->fg.n >= 16);
      if (has_base) {
        if (auto ramp = effort_ramp(*colour_rgb(before->fg), depth, background)) return *ramp;
      }
    }
  }
  // No ramp: the adapted colour itself, told apart by weight.
  static constexpr std::uint16_t kAttributes[kEffortLevels] = {
      attr(2), attr(2), 0, attr(1), static_cast<std::uint16_t>(attr(1) | attr(4))};
  SgrColour fg;
  if (const auto adapted = parse_sgr_style(effort_adapted)) fg = adapted->fg;
  std::array<std::string, kEffortLevels> out;
  for (std::size_t i = 0; i < kEffortLevels; ++i) {
    SgrStyle style;
    style.fg = fg;
    style.attributes = kAttributes[i];
    out[i] = sgr_style_text(style);
  }
  return out;
}

}  // namespace vx::tui
