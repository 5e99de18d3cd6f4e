// Effort set texts: ladder and list forms and the words of each source.
#include "core/catalog/effort_text.h"

#include <gtest/gtest.h>

#include "ai/money/money.h"
#include "ai/traits.h"

namespace vx::core {
namespace VX_UNITY_ID {

using L = ai::EffortLevel;

// A catalogue giving the model exactly the listed levels.
std::uint64_t own_list(std::initializer_list<L> levels) {
  std::uint64_t flags = ai::kTraitOwnList;
  for (L level : levels) flags |= std::uint64_t{1} << static_cast<unsigned>(level);
  return flags;
}

std::int64_t day(std::int64_t y, unsigned m, unsigned d) {
  return ai::days_from_civil(y, m, d) * 86'400;
}

TEST(EffortText, LadderForRunsOfThreeOrMoreListOtherwise) {
  struct Case {
    std::initializer_list<L> levels;
    std::string_view ladder;
    std::string_view list;
  };
  const Case cases[] = {
      {{L::Low, L::Medium, L::High, L::XHigh, L::Max},
       "low..max (your settings)",
       "low·medium·high·xhigh·max (your settings)"},
      {{L::Off, L::Low, L::High}, "off·low·high (your settings)", "off·low·high (your settings)"},
      {{L::Low, L::Medium}, "low·medium (your settings)", "low·medium (your settings)"},
      {{L::Off, L::Low, L::Medium},
       "off..medium (your settings)",
       "off·low·medium (your settings)"},
      {{L::Max}, "max (your settings)", "max (your settings)"},
  };
  for (const Case& c : cases) {
    EffortSource source{EffortSourceKind::Settings, L::None, 0, own_list(c.levels)};
    std::string ladder = "> ";
    effort_ladder_text(source, "some-model", 0, ladder);
    EXPECT_EQ(ladder, "> " + std::string(c.ladder));
    std::string list;
    effort_list_text(source, "some-model", 0, list);
    EXPECT_EQ(list, c.list);
  }
}

TEST(EffortText, SourceWords) {
  const std::int64_t now = day(2026, 6, 1);
  struct Case {
    EffortSource source;
    std::optional<std::int64_t> now;
    std::string_view want;
  };
  const Case cases[] = {
      {{EffortSourceKind::Settings}, now, "your settings"},
      {{EffortSourceKind::Provider}, now, "provider"},
      {{EffortSourceKind::Documentation}, now, "documentation"},
      {{EffortSourceKind::Guessed}, now, "guessed"},
      {{EffortSourceKind::Learned, L::XHigh, static_cast<std::uint64_t>(day(2026, 3, 1) + 5)},
       now,
       "learned: xhigh refused 01.03"},
      {{EffortSourceKind::Learned, L::XHigh, static_cast<std::uint64_t>(day(2025, 12, 31))},
       now,
       "learned: xhigh refused 31.12.25"},
      {{EffortSourceKind::Learned, L::Max, static_cast<std::uint64_t>(day(2026, 3, 1))},
       std::nullopt,
       "learned: max refused 01.03.26"},
      {{EffortSourceKind::Learned, L::XHigh, 0}, now, "learned: xhigh refused"},
  };
  for (const Case& c : cases) {
    std::string out;
    effort_source_text(c.source, c.now, out);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace vx::core
