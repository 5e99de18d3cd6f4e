// The topics of `/help TOPIC`: how a mode works, in a dozen and a half lines
// each, shown as they stand in every interface language.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vx::tui {

struct HelpTopic {
  std::string_view name;
  std::string_view text;  // its first line names the topic; no closing line feed
};

[[nodiscard]] std::span<const HelpTopic> help_topics();

// The topic the word names, with any leading `/` dropped and ASCII letters
// compared without case.
[[nodiscard]] std::optional<HelpTopic> find_help_topic(std::string_view word);

// "goal, flow, ultra, …": the names in table order.
[[nodiscard]] std::string help_topic_list();

}  // namespace vx::tui
