// The English stemmer of the book stem index: Porter2-shaped, so that connect, connected
// and connecting meet under one term. A pure function of its input.
#pragma once

#include <string>
#include <string_view>

namespace vx::tools::books {

// `word`: lower-case ASCII letters, digits and `_`, at least 3 bytes (the tokeniser's rule).
[[nodiscard]] std::string stem_english(std::string_view word);

// Whether the first `n` letters of `word` end in a short syllable.
[[nodiscard]] bool ends_in_short_syllable(std::string_view word, std::size_t n);

}  // namespace vx::tools::books
