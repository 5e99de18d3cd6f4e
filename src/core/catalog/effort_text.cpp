// Effort set texts: the source words and the list and ladder forms.
#include "core/catalog/effort_text.h"

#include <limits>

#include "ai/traits.h"
#include "core/session/signature.h"

namespace vx::core {
namespace {

void append_source_in_brackets(const EffortSource& source, std::optional<std::int64_t> now,
                               std::string& out) {
  out += " (";
  effort_source_text(source, now, out);
  out += ')';
}

}  // namespace

EffortSource effort_source_of(const ai::ModelTraits& traits) {
  EffortSource source;
  // The traits' sources are numbered as the source kinds; a number past them is a guess.
  source.kind = traits.source <= static_cast<std::uint8_t>(EffortSourceKind::Guessed)
                    ? static_cast<EffortSourceKind>(traits.source)
                    : EffortSourceKind::Guessed;
  source.refused = traits.refused_level;
  source.refused_at = traits.refused_on;
  source.catalog_flags = traits.flags;
  return source;
}

void effort_source_text(const EffortSource& source, std::optional<std::int64_t> now,
                        std::string& out) {
  switch (source.kind) {
    case EffortSourceKind::Settings:
      out += "your settings";
      return;
    case EffortSourceKind::Provider:
      out += "provider";
      return;
    case EffortSourceKind::Learned:
      out += "learned: ";
      out += ai::effort_word(source.refused);
      out += " refused";
      if (source.refused_at != 0) {
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        const auto when = static_cast<std::int64_t>(std::min(source.refused_at, kMax));
        // Without a current time the year is always shown: a reference 400
        // days earlier always lies in another year.
        const std::int64_t reference = now ? *now : when - 400 * 86'400;
        out += ' ';
        session::format_day_month(out, when, reference);
      }
      return;
    case EffortSourceKind::Documentation:
      out += "documentation";
      return;
    case EffortSourceKind::Guessed:
      out += "guessed";
      return;
  }
}

void effort_list_text(const EffortSource& source, std::string_view model,
                      std::optional<std::int64_t> now, std::string& out) {
  const ai::EffortSet set = ai::model_efforts(model, source.catalog_flags);
  for (unsigned i = 0; i < set.count(); ++i) {
    if (i > 0) out += "·";
    out += ai::effort_word(set.at(i));
  }
  append_source_in_brackets(source, now, out);
}

void effort_ladder_text(const EffortSource& source, std::string_view model,
                        std::optional<std::int64_t> now, std::string& out) {
  const ai::EffortSet set = ai::model_efforts(model, source.catalog_flags);
  bool ladder = set.count() >= 3;
  for (unsigned i = 1; ladder && i < set.count(); ++i)
    ladder = static_cast<unsigned>(set.at(i)) == static_cast<unsigned>(set.at(i - 1)) + 1;
  if (!ladder) {
    effort_list_text(source, model, now, out);
    return;
  }
  out += ai::effort_word(set.at(0));
  out += "..";
  out += ai::effort_word(set.at(set.count() - 1));
  append_source_in_brackets(source, now, out);
}

}  // namespace vx::core
