// Steps E, prelude, regions and suffix steps 0 to 5, each taking the longest suffix of its
// list and doing nothing when that suffix fails its condition.
#include "tools/books/text/stem.h"

#include <array>
#include <utility>

namespace vx::tools::books {
namespace {

bool is_vowel(char c) {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

bool is_double(std::string_view w) {
  if (w.size() < 2) return false;
  char a = w[w.size() - 1];
  if (a != w[w.size() - 2]) return false;
  return std::string_view("bdfgmnprt").find(a) != std::string_view::npos;
}

bool ends_with(std::string_view w, std::string_view s) { return w.ends_with(s); }

constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kExceptions{{
    {"skis", "ski"}, {"skies", "sky"}, {"dying", "die"}, {"lying", "lie"}, {"tying", "tie"},
    {"idly", "idl"}, {"gently", "gentl"}, {"ugly", "ugli"}, {"early", "earli"},
    {"only", "onli"}, {"singly", "singl"}, {"sky", "sky"}, {"news", "news"},
    {"howe", "howe"}, {"atlas", "atlas"}, {"cosmos", "cosmos"}, {"bias", "bias"},
    {"andes", "andes"},
}};

constexpr std::array<std::string_view, 8> kAfter1a{
    "inning", "outing", "canning", "herring", "earring", "proceed", "exceed", "succeed"};

constexpr std::array<std::string_view, 8> kR1Prefixes{
    "gener", "commun", "arsen", "univers", "later", "emerg", "organ", "inter"};

constexpr std::array<std::string_view, 6> kStems1b{"inn", "out", "cann", "herr", "earr", "even"};

// The longest entry of `list` that `w` ends with, or null.
template <typename List, typename Key>
const typename List::value_type* longest_suffix(const List& list, std::string_view w, Key key) {
  const typename List::value_type* best = nullptr;
  for (const auto& e : list) {
    std::string_view s = key(e);
    if (w.ends_with(s) && (best == nullptr || s.size() > key(*best).size())) best = &e;
  }
  return best;
}

std::size_t region_after(std::string_view w, std::size_t from) {
  for (std::size_t i = from + 1; i < w.size(); ++i) {
    if (is_vowel(w[i - 1]) && !is_vowel(w[i])) return i + 1;
  }
  return w.size();
}

struct Suffix {
  std::string_view from;
  std::string_view to;
};

constexpr std::array<Suffix, 25> kStep2{{
    {"tional", "tion"}, {"enci", "ence"}, {"anci", "ance"}, {"abli", "able"},
    {"entli", "ent"}, {"izer", "ize"}, {"ization", "ize"}, {"ational", "ate"},
    {"ation", "ate"}, {"ator", "ate"}, {"alism", "al"}, {"aliti", "al"}, {"alli", "al"},
    {"fulness", "ful"}, {"ousli", "ous"}, {"ousness", "ous"}, {"iveness", "ive"},
    {"iviti", "ive"}, {"biliti", "ble"}, {"bli", "ble"}, {"ogi", "og"}, {"ogist", "og"},
    {"fulli", "ful"}, {"lessli", "less"}, {"li", ""},
}};

constexpr std::array<Suffix, 9> kStep3{{
    {"tional", "tion"}, {"ational", "ate"}, {"alize", "al"}, {"icate", "ic"},
    {"iciti", "ic"}, {"ical", "ic"}, {"ful", ""}, {"ness", ""}, {"ative", ""},
}};

constexpr std::array<std::string_view, 18> kStep4{
    "al", "ance", "ence", "er", "ic", "able", "ible", "ant", "ement",
    "ment", "ent", "ism", "ate", "iti", "ous", "ive", "ize", "ion"};

void replace_end(std::string& w, std::size_t cut, std::string_view with) {
  w.resize(w.size() - cut);
  w += with;
}

}  // namespace

bool ends_in_short_syllable(std::string_view w, std::size_t n) {
  if (n > w.size()) n = w.size();
  if (n == 2) return is_vowel(w[0]) && !is_vowel(w[1]);
  if (n < 3) return false;
  char last = w[n - 1];
  return !is_vowel(w[n - 3]) && is_vowel(w[n - 2]) && !is_vowel(last) && last != 'w' &&
         last != 'x' && last != 'Y';
}

std::string stem_english(std::string_view input) {
  for (const auto& [word, result] : kExceptions) {
    if (input == word) return std::string(result);
  }
  std::string w(input);
  if (!w.empty() && w[0] == '\'') w.erase(0, 1);
  if (!w.empty() && w[0] == 'y') w[0] = 'Y';
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (w[i] == 'y' && is_vowel(w[i - 1])) w[i] = 'Y';
  }

  std::size_t p1 = w.size();
  bool fixed = false;
  if (w.size() >= 5) {
    for (auto prefix : kR1Prefixes) {
      if (w.starts_with(prefix)) {
        p1 = prefix.size();
        fixed = true;
        break;
      }
    }
  }
  if (!fixed) p1 = region_after(w, 0);
  std::size_t p2 = p1 < w.size() ? region_after(w, p1) : w.size();
  p1 = std::min(p1, w.size());
  p2 = std::min(p2, w.size());
  auto in_region = [&](std::size_t suffix_len, std::size_t p) {
    return w.size() >= suffix_len && w.size() - suffix_len >= p;
  };

  // Step 0.
  for (std::string_view s : {"'s'", "'s", "'"}) {
    if (ends_with(w, s)) {
      w.resize(w.size() - s.size());
      break;
    }
  }

  // Step 1a.
  if (ends_with(w, "sses")) {
    replace_end(w, 4, "ss");
  } else if (ends_with(w, "ied") || ends_with(w, "ies")) {
    replace_end(w, 3, w.size() > 4 ? "i" : "ie");
  } else if (ends_with(w, "us") || ends_with(w, "ss")) {
  } else if (ends_with(w, "s")) {
    bool vowel = false;
    for (std::size_t i = 0; i + 2 < w.size(); ++i) vowel = vowel || is_vowel(w[i]);
    if (vowel) w.pop_back();
  }

  bool stop = false;
  for (auto word : kAfter1a) stop = stop || w == word;
  if (!stop) {
    // Step 1b.
    static constexpr std::array<std::string_view, 6> k1b{"eed", "eedly", "ed", "edly", "ing",
                                                         "ingly"};
    const auto* s = longest_suffix(k1b, w, [](std::string_view x) { return x; });
    if (s != nullptr && s->starts_with("eed")) {
      if (in_region(s->size(), p1)) replace_end(w, s->size(), "ee");
    } else if (s != nullptr) {
      std::string_view stem = std::string_view(w).substr(0, w.size() - s->size());
      bool vowel = false;
      for (char c : stem) vowel = vowel || is_vowel(c);
      bool kept = false;
      for (auto k : kStems1b) kept = kept || stem == k;
      if (vowel && !kept) {
        w.resize(stem.size());
        bool three_vowel = w.size() == 3 && is_vowel(w[0]);
        if (ends_with(w, "at") || ends_with(w, "bl") || ends_with(w, "iz")) {
          w += 'e';
        } else if (!three_vowel && is_double(w)) {
          w.pop_back();
        } else if (p1 >= w.size() && ends_in_short_syllable(w, w.size())) {
          w += 'e';
        }
      }
    }

    // Step 1c.
    if (w.size() > 2 && (w.back() == 'y' || w.back() == 'Y') && !is_vowel(w[w.size() - 2])) {
      w.back() = 'i';
    }

    // Step 2.
    if (const auto* e = longest_suffix(kStep2, w, [](const Suffix& x) { return x.from; });
        e != nullptr && in_region(e->from.size(), p1)) {
      std::size_t before = w.size() - e->from.size();
      bool ok = true;
      if (e->from == "ogi") ok = before > 0 && w[before - 1] == 'l';
      if (e->from == "li") {
        ok = before > 0 && std::string_view("cdeghkmnrt").find(w[before - 1]) != std::string_view::npos;
      }
      if (ok) replace_end(w, e->from.size(), e->to);
    }

    // Step 3.
    if (const auto* e = longest_suffix(kStep3, w, [](const Suffix& x) { return x.from; });
        e != nullptr && in_region(e->from.size(), p1)) {
      if (e->from != "ative" || in_region(e->from.size(), p2)) replace_end(w, e->from.size(), e->to);
    }

    // Step 4.
    if (const auto* e = longest_suffix(kStep4, w, [](std::string_view x) { return x; });
        e != nullptr && in_region(e->size(), p2)) {
      std::size_t before = w.size() - e->size();
      if (*e != "ion" || (before > 0 && (w[before - 1] == 's' || w[before - 1] == 't'))) {
        w.resize(before);
      }
    }

    // Step 5.
    if (!w.empty() && w.back() == 'e') {
      if (in_region(1, p2) || (in_region(1, p1) && !ends_in_short_syllable(w, w.size() - 1))) {
        w.pop_back();
      }
    } else if (!w.empty() && w.back() == 'l') {
      if (in_region(1, p2) && w.size() >= 2 && w[w.size() - 2] == 'l') w.pop_back();
    }
  }

  for (char& c : w) {
    if (c == 'Y') c = 'y';
  }
  return w;
}

}  // namespace vx::tools::books
