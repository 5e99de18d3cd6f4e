// The books tree: a listing turned into collections, series and books, rebuilt on every
// listing while the person's pending choices, the open groups and the selected row are kept
// by their keys; and the books events applied to the window.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/lang/lang.h"
#include "platform/text/text.h"
#include "platform/text/unicode_space.h"
#include "tui/transcript/rows.h"
#include "tui/app/state.h"
#include "tui/books/window.h"

namespace vx::tui {
namespace {

constexpr std::string_view kNotOnShelf = "not on the shelf";
constexpr std::string_view kNotListedYet = "not listed yet";
constexpr std::string_view kSeriesCut = " \u2014 ";

std::string safe(std::string_view text) {
  return platform::terminal_safe_text(text).str();
}

bool books_tree_holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_group(const BooksRow& r) {
  return r.kind != BooksRowKind::Book;
}

struct Counts {
  std::size_t chosen = 0, books = 0;
};

Counts count_books(const std::vector<BooksRow>& rows, std::size_t from, std::size_t to) {
  Counts c;
  for (std::size_t i = from; i < to; ++i) {
    if (is_group(rows[i])) continue;
    ++c.books;
    if (rows[i].chosen) ++c.chosen;
  }
  return c;
}

// A title split at its first " — " into a series and a part, both trimmed; none unless both
// hold something.
std::optional<std::pair<std::string_view, std::string_view>> series_of(std::string_view title) {
  title = platform::trim_unicode_space(title);
  const std::size_t cut = title.find(kSeriesCut);
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view series = platform::trim_unicode_space(title.substr(0, cut));
  const std::string_view part = platform::trim_unicode_space(title.substr(cut + kSeriesCut.size()));
  if (series.empty() || part.empty()) return std::nullopt;
  return std::pair{series, part};
}

void place_under(BooksRow& row, std::optional<std::size_t> parent) {
  row.has_parent = parent.has_value();
  row.parent = parent.value_or(0);
}

// The position of a row in the visible list; none when it is hidden.
std::optional<std::size_t> visible_at(const BooksWindow& w, std::size_t row) {
  const auto it = std::find(w.visible.begin(), w.visible.end(), row);
  if (it == w.visible.end()) return std::nullopt;
  return static_cast<std::size_t>(it - w.visible.begin());
}

// Finds the row that was selected before a rebuild, opens the groups that hide it and
// selects it at its old distance from the top.
void reselect(BooksWindow& w, const std::string& key, std::size_t distance) {
  for (std::size_t i = 0; i < w.rows.size(); ++i) {
    if (books_row_key(w.rows, i) != key) continue;
    bool opened = false;
    for (std::size_t p = i; w.rows[p].has_parent;) {
      p = w.rows[p].parent;
      if (!w.rows[p].expanded) opened = w.rows[p].expanded = true;
    }
    if (opened) books_visible_rows(w);
    if (const auto at = visible_at(w, i)) {
      w.selected = *at;
      w.top = *at >= distance ? *at - distance : 0;
      scroll_books_view(w);
    }
    return;
  }
}

// The applied books as the notice names them: a book of a series as "series — part".
std::string applied_names(const BooksWindow& w) {
  std::string out;
  for (const std::string& name : w.on) {
    if (!out.empty()) out += ", ";
    const auto row = std::find_if(w.rows.begin(), w.rows.end(), [&](const BooksRow& r) {
      return r.kind == BooksRowKind::Book && r.name == name;
    });
    if (row == w.rows.end()) {
      platform::push_terminal_safe(name, out);
    } else if (row->has_parent && w.rows[row->parent].kind == BooksRowKind::Series) {
      out += fmt::format("{} \u2014 {}", w.rows[row->parent].base_label, row->base_label);
    } else {
      out += row->base_label;
    }
  }
  return out;
}

BooksAnswer failed(BooksWindow& w, std::string_view error) {
  w.word = BooksWord::Error;
  w.error = safe(error);
  return {BooksAnswer::Kind::Flash, fmt::format("books: {}", w.error), {}};
}

}  // namespace

BooksRow books_group_row(BooksRowKind kind, std::string_view label, std::size_t depth) {
  BooksRow r;
  r.kind = kind;
  r.base_label = std::string(label);
  r.display_label = r.base_label;
  r.depth = depth;
  return r;
}

BooksRow books_book_row(std::string_view name, std::string_view label, std::uint64_t documents,
                        std::size_t depth) {
  BooksRow r;
  r.name = std::string(name);
  r.base_label = std::string(label);
  r.display_label =
      documents == 0 ? r.base_label : fmt::format("{} \u00b7 {} docs", r.base_label, documents);
  r.depth = depth;
  return r;
}

void add_collection_books(std::vector<BooksRow>& rows, const std::vector<const ShelfEntry*>& books,
                          std::size_t depth, std::optional<std::size_t> parent) {
  std::unordered_map<std::string_view, std::size_t> in_series;
  for (const ShelfEntry* e : books)
    if (const auto s = series_of(e->title)) ++in_series[s->first];
  std::unordered_set<std::string_view> placed;
  for (std::size_t i = 0; i < books.size(); ++i) {
    const ShelfEntry& e = *books[i];
    const auto s = series_of(e.title);
    if (!s || in_series[s->first] < 2) {
      BooksRow r =
          books_book_row(e.name, safe(platform::trim_unicode_space(e.title)), e.documents, depth);
      place_under(r, parent);
      rows.push_back(std::move(r));
      continue;
    }
    if (!placed.insert(s->first).second) continue;
    const std::size_t at = rows.size();
    BooksRow group = books_group_row(BooksRowKind::Series, safe(s->first), depth);
    place_under(group, parent);
    group.display_label += " \u00b7 ";
    rows.push_back(std::move(group));
    bool first = true;
    for (std::size_t j = i; j < books.size(); ++j) {
      const auto other = series_of(books[j]->title);
      if (!other || other->first != s->first) continue;
      std::string& label = rows[at].display_label;
      if (!first) label += ", ";
      first = false;
      platform::push_terminal_safe(other->second, label);
      BooksRow r =
          books_book_row(books[j]->name, safe(other->second), books[j]->documents, depth + 1);
      place_under(r, at);
      rows.push_back(std::move(r));
    }
    rows[at].subtree_end = rows.size();
  }
}

std::vector<BooksRow> build_books_tree(const std::vector<ShelfEntry>& entries,
                                       const std::vector<std::string>& missing,
                                       std::string_view missing_label) {
  std::vector<std::pair<std::string_view, std::vector<const ShelfEntry*>>> collections;
  std::unordered_map<std::string_view, std::size_t> index;
  for (const ShelfEntry& e : entries) {
    const std::string_view name = platform::trim_unicode_space(e.collection);
    const auto [it, fresh] = index.try_emplace(name, collections.size());
    if (fresh) collections.push_back({name, {}});
    collections[it->second].second.push_back(&e);
  }
  std::vector<BooksRow> rows;
  for (const auto& [name, books] : collections) {
    if (name.empty()) {
      add_collection_books(rows, books, 0, std::nullopt);
      continue;
    }
    const std::size_t at = rows.size();
    rows.push_back(books_group_row(BooksRowKind::Collection, safe(name), 0));
    add_collection_books(rows, books, 1, at);
    rows[at].subtree_end = rows.size();
  }
  if (!missing.empty()) {
    const std::size_t at = rows.size();
    rows.push_back(books_group_row(BooksRowKind::Collection, missing_label, 0));
    for (const std::string& name : missing) {
      BooksRow r = books_book_row(name, safe(platform::trim_unicode_space(name)), 0, 1);
      place_under(r, at);
      rows.push_back(std::move(r));
    }
    rows[at].subtree_end = rows.size();
  }
  return rows;
}

void mark_books_rows(std::vector<BooksRow>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    BooksRow& r = rows[i];
    if (!is_group(r)) {
      r.mark = r.chosen ? "[x] " : "[ ] ";
      continue;
    }
    const Counts c = count_books(rows, i + 1, r.subtree_end);
    r.mark = c.chosen == 0 ? "[ ] " : c.chosen == c.books ? "[x] " : "[-] ";
    if (r.kind != BooksRowKind::Collection) continue;
    r.display_label = c.chosen == 0
                          ? fmt::format("{} \u00b7 {}", r.base_label, c.books)
                          : fmt::format("{} \u00b7 {} of {} on", r.base_label, c.chosen, c.books);
  }
}

void recount_books(BooksWindow& w) {
  mark_books_rows(w.rows);
  const Counts c = count_books(w.rows, 0, w.rows.size());
  w.count_label = fmt::format(fmt::runtime(core::translate("{} of {} on")), c.chosen, c.books);
}

void books_visible_rows(BooksWindow& w) {
  w.visible.clear();
  for (std::size_t i = 0; i < w.rows.size();) {
    w.visible.push_back(i);
    i = is_group(w.rows[i]) && !w.rows[i].expanded ? w.rows[i].subtree_end : i + 1;
  }
  scroll_books_view(w);
}

std::string books_row_key(const std::vector<BooksRow>& rows, std::size_t at) {
  const BooksRow& row = rows[at];
  if (!is_group(row)) return "2\x1f" + row.name;
  // From the row up, then read from the top down: a group is known by its whole path.
  std::vector<std::size_t> path{at};
  while (rows[path.back()].has_parent) path.push_back(rows[path.back()].parent);
  std::string key;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const BooksRow& g = rows[*it];
    key += static_cast<char>('0' + static_cast<int>(g.kind));
    key += '\x1f';
    // The first listing's group of missing books is the final listing's under another name.
    key += g.kind == BooksRowKind::Collection && g.base_label == kNotListedYet ? kNotOnShelf
                                                                               : g.base_label;
    key += '\x1e';
  }
  return key;
}

void refresh_books_tree(BooksWindow& w, const BooksExpansion* saved) {
  for (std::size_t i = 0; i < w.rows.size(); ++i) {
    BooksRow& r = w.rows[i];
    if (!is_group(r)) continue;
    if (saved) {
      const auto it = saved->find(books_row_key(w.rows, i));
      if (it != saved->end()) {
        r.expanded = it->second;
        continue;
      }
    }
    r.expanded = count_books(w.rows, i + 1, r.subtree_end).chosen > 0;
  }
  recount_books(w);
  books_visible_rows(w);
}

void rebuild_books_rows(BooksWindow& w, ShelfListing listing, bool final) {
  std::unordered_map<std::string, bool> chosen;
  std::vector<std::string> chosen_order;
  BooksExpansion expansion;
  for (std::size_t i = 0; i < w.rows.size(); ++i) {
    const BooksRow& r = w.rows[i];
    if (!is_group(r)) {
      if (chosen.emplace(r.name, r.chosen).second && r.chosen) chosen_order.push_back(r.name);
    } else if (w.loaded) {
      expansion[books_row_key(w.rows, i)] = r.expanded;
    }
  }
  std::optional<std::pair<std::string, std::size_t>> selected;
  if (w.selected < w.visible.size())
    selected.emplace(books_row_key(w.rows, w.visible[w.selected]),
                     w.selected >= w.top ? w.selected - w.top : 0);
  // An apply sent after the read that made this listing knows better than its on-list.
  if (w.applies == w.apply_mark) w.on = std::move(listing.on);

  std::vector<std::string> missing;
  std::unordered_set<std::string_view> listed;
  for (const ShelfEntry& e : listing.entries) listed.insert(e.name);
  auto add_missing = [&](const std::string& name) {
    if (!listed.contains(name) && !books_tree_holds(missing, name)) missing.push_back(name);
  };
  for (const std::string& name : w.on) add_missing(name);
  for (const std::string& name : chosen_order) add_missing(name);

  w.rows = build_books_tree(listing.entries, missing, final ? kNotOnShelf : kNotListedYet);
  w.has_groups = std::any_of(w.rows.begin(), w.rows.end(), is_group);
  for (BooksRow& r : w.rows) {
    if (is_group(r)) continue;
    const auto it = chosen.find(r.name);
    r.chosen = it != chosen.end() ? it->second : books_tree_holds(w.on, r.name);
  }
  const bool was_loaded = w.loaded;
  w.loaded = true;
  if (final) w.online_note = safe(listing.online_note);
  if (w.word == BooksWord::Reading) w.word = BooksWord::Ready;
  refresh_books_tree(w, was_loaded ? &expansion : nullptr);
  if (selected) reselect(w, selected->first, selected->second);
}

BooksAnswer apply_books_event(BooksWindow& w, const BooksEvent& event) {
  using Kind = BooksAnswer::Kind;
  if (const auto* tagged = std::get_if<BooksTagged>(&event.what)) {
    // Events of an abandoned read never reach the tree.
    if (tagged->generation != w.generation || !w.read_pending || !tagged->inner) return {};
    return apply_books_event(w, *tagged->inner);
  }
  if (const auto* first = std::get_if<BooksListing>(&event.what)) {
    if (!w.loaded) rebuild_books_rows(w, first->listing, false);
    return {};
  }
  if (const auto* final = std::get_if<BooksFinalListing>(&event.what)) {
    w.read_pending = false;
    if (!final->listing) {
      // An apply under way keeps its word; the rows of an earlier listing stay.
      if (w.word == BooksWord::Applying)
        return {Kind::Flash, fmt::format("books: {}", safe(final->listing.error())), {}};
      return failed(w, final->listing.error());
    }
    rebuild_books_rows(w, *final->listing, true);
    return {};
  }
  if (const auto* applied = std::get_if<BooksApplied>(&event.what)) {
    if (!applied->answer) return failed(w, applied->answer.error());
    w.word = BooksWord::Ready;
    w.on = applied->answer->first;
    for (BooksRow& r : w.rows) r.chosen = !is_group(r) && books_tree_holds(w.on, r.name);
    recount_books(w);
    w.open = false;
    std::string notice =
        w.on.empty()
            ? fmt::format(fmt::runtime(core::translate("books: every book of `{}` is off")),
                          w.library)
            : fmt::format(fmt::runtime(core::translate("books on: {}")), applied_names(w));
    return {Kind::NoticeWithNote, std::move(notice), applied->answer->second};
  }
  if (const auto* shelf = std::get_if<BooksShelfSet>(&event.what)) {
    if (!shelf->message) {
      // The shelf stays as it was, so its books come back under the refusal.
      if (w.open) (void)send_books_request(w, BooksRead{});
      return failed(w, shelf->message.error());
    }
    w.word = BooksWord::Ready;
    if (w.open) (void)send_books_request(w, BooksRead{});
    return {Kind::Notice, safe(*shelf->message), {}};
  }
  const auto& path = std::get<BooksShelfPath>(event.what);
  w.shelf_path = path.path;
  w.title = fmt::format("books \u00b7 {}", safe(path.path.value_or(w.library)));
  return {};
}

AppAction on_books_event(App& app, const BooksEvent& event, platform::MonoTime now) {
  if (!app.books) return ActNothing{};
  BooksAnswer answer = apply_books_event(*app.books, event);
  switch (answer.kind) {
    case BooksAnswer::Kind::Nothing:
      return ActNothing{};
    case BooksAnswer::Kind::Flash:
      show_flash(app, answer.text, now);
      return ActNothing{};
    case BooksAnswer::Kind::Notice:
      push_notice(app, answer.text);
      return ActNothing{};
    case BooksAnswer::Kind::NoticeWithNote:
      push_notice(app, answer.text);
      return ActWorker{
          core::WorkerCommand::of_text(core::WorkerCommandKind::AddNote, std::move(answer.note))};
  }
  return ActNothing{};
}

}  // namespace vx::tui
