// models.toml: a line-oriented reader of the TOML subset the writer produces, the writer,
// the lookups and the amending operations that run under the directory lock.
#include "core/catalog/catalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>

#include "ai/traits.h"
#include "core/accounts/account.h"
#include "platform/text/strings.h"
#include "platform/thread.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, kCatalogKeyCount> kKeyNames = {
    "added",    "windows", "input",  "output", "images",   "efforts", "refused", "refused_on",
    "accepted", "tiers",   "widest", "room",   "searches", "decides", "pinned"};

constexpr std::string_view kHeaderLine =
    "# vexmoor: catalogs of models, taken by `auth models` and `/models`\n";
constexpr size_t kMaxEntryModels = 1000;

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

using platform::parse_plus_decimal;

uint64_t read_list_value(CatalogKey key, std::string_view item) {
  if (key != CatalogKey::Searches) return parse_plus_decimal(item).value_or(0);
  std::string digits;
  for (char c : item)
    if (c != '_') digits.push_back(c);
  return parse_plus_decimal(digits).value_or(kSearchesUnknown);
}

// The line's content: cut at a "#" outside double quotes, then trimmed.
std::string_view line_content(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) {
      line = line.substr(0, i);
      break;
    }
  }
  return platform::trim_unicode_space_lenient(line);
}

std::optional<CatalogKey> key_of(std::string_view name) {
  for (size_t i = 0; i < kKeyNames.size(); ++i)
    if (kKeyNames[i] == name) return static_cast<CatalogKey>(i);
  return std::nullopt;
}

ModelCatalogAccount& entry_named(ModelCatalog& catalog, std::string_view name) {
  for (ModelCatalogAccount& a : catalog.accounts)
    if (a.name == name) return a;
  catalog.accounts.push_back({});
  catalog.accounts.back().name = std::string(name);
  return catalog.accounts.back();
}

// Keeps the models (and their parallel values) for which keep(i) holds.
template <class Keep>
void filter_models(ModelCatalogAccount& e, Keep keep) {
  const size_t n = e.models.size();
  std::vector<size_t> kept;
  for (size_t i = 0; i < n; ++i)
    if (keep(i)) kept.push_back(i);
  if (kept.size() == n) return;
  for (auto& list : e.lists) {
    if (list.size() != n) continue;
    std::vector<uint64_t> out;
    for (size_t i : kept) out.push_back(list[i]);
    list = std::move(out);
  }
  std::vector<std::string> models;
  for (size_t i : kept) models.push_back(std::move(e.models[i]));
  e.models = std::move(models);
}

void normalise(ModelCatalogAccount& e) {
  std::vector<std::string> before = e.models;
  filter_models(e, [&](size_t i) { return !is_non_chat_model(e.models[i]); });
  sort_catalog_models(e);
  if (!e.extra.empty() && e.models != before) e.extra.clear();
}

ModelCatalogInfo info_at(const ModelCatalogAccount& e, size_t i) {
  ModelCatalogInfo info;
  info.name = e.models[i];
  info.added = e.value(CatalogKey::Added, i);
  info.windows = e.value(CatalogKey::Windows, i);
  info.input = e.value(CatalogKey::Input, i);
  info.output = e.value(CatalogKey::Output, i);
  info.efforts = e.value(CatalogKey::Efforts, i);
  info.refused = e.value(CatalogKey::Refused, i);
  info.refused_on = e.value(CatalogKey::RefusedOn, i);
  info.accepted = e.value(CatalogKey::Accepted, i);
  info.tiers = e.value(CatalogKey::Tiers, i);
  info.widest = e.value(CatalogKey::Widest, i);
  info.room = e.value(CatalogKey::Room, i);
  info.images = e.value(CatalogKey::Images, i) != 0;
  info.decides = e.value(CatalogKey::Decides, i) != 0;
  info.pinned = e.value(CatalogKey::Pinned, i) != 0;
  const auto& searches = e.list(CatalogKey::Searches);
  if (searches.size() == e.models.size() && searches[i] != kSearchesUnknown)
    info.searches = searches[i];
  return info;
}

uint64_t info_value(const ModelCatalogInfo& info, CatalogKey k) {
  switch (k) {
    case CatalogKey::Added:
      return info.added;
    case CatalogKey::Windows:
      return info.windows;
    case CatalogKey::Input:
      return info.input;
    case CatalogKey::Output:
      return info.output;
    case CatalogKey::Images:
      return info.images ? 1 : 0;
    case CatalogKey::Efforts:
      return info.efforts;
    case CatalogKey::Refused:
      return info.refused;
    case CatalogKey::RefusedOn:
      return info.refused_on;
    case CatalogKey::Accepted:
      return info.accepted;
    case CatalogKey::Tiers:
      return info.tiers;
    case CatalogKey::Widest:
      return info.widest;
    case CatalogKey::Room:
      return info.room;
    case CatalogKey::Searches:
      return info.searches.value_or(kSearchesUnknown);
    case CatalogKey::Decides:
      return info.decides ? 1 : 0;
    case CatalogKey::Pinned:
      return info.pinned ? 1 : 0;
  }
  return 0;
}

std::optional<size_t> model_index(const ModelCatalogAccount& e, std::string_view model) {
  for (size_t i = 0; i < e.models.size(); ++i)
    if (e.models[i] == model) return i;
  return std::nullopt;
}

platform::FileError catalog_error(int err, std::string message) {
  return platform::FileError{platform::FileErrorKind::Io, err, std::move(message)};
}

// The shared frame of the amending operations: lock, read, decide, write. `needed` sees the
// model's current values (null when the account lacks it) and the account's own entry;
// `apply` changes the values to write.
template <class Needed, class Apply>
std::expected<bool, platform::FileError> amend_model(const fs::path& dir, std::string_view account,
                                                     std::string_view model, Needed needed,
                                                     Apply apply) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return std::unexpected(catalog_error(
        ec.value(), fmt::format("cannot create the directory {}: {}", dir.string(), ec.message())));
  auto lock = platform::open_lock_file(dir, "models.toml", std::chrono::seconds(1));
  if (!lock) return std::unexpected(lock.error());
  ModelCatalog catalog = read_model_catalog(dir);
  const ModelCatalogAccount* own = nullptr;
  for (const ModelCatalogAccount& a : catalog.accounts)
    if (a.name == account) own = &a;
  std::vector<ModelCatalogInfo> infos = list_catalog_models(catalog, account);
  auto it = std::find_if(infos.begin(), infos.end(),
                         [&](const ModelCatalogInfo& i) { return i.name == model; });
  if (!needed(it == infos.end() ? nullptr : &*it, own)) return false;
  if (it == infos.end()) {
    infos.push_back({});
    infos.back().name = std::string(model);
    it = std::prev(infos.end());
  }
  apply(*it);
  auto written = write_model_catalog(dir, account, std::move(infos),
                                     catalog_taken_at(catalog, account).value_or(0));
  if (!written) return std::unexpected(written.error());
  return true;
}

}  // namespace

uint64_t ModelCatalogAccount::value(CatalogKey k, size_t i) const {
  const auto& l = list(k);
  return l.size() == models.size() && i < l.size() ? l[i] : 0;
}

bool is_catalog_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.find_first_of("\"#,=[\\]") != std::string_view::npos) return false;
  return check_model_name(name).has_value();
}

bool is_non_chat_model(std::string_view name) {
  static constexpr std::array<std::string_view, 23> kWords = {
      "tts",   "audio", "speech", "transcribe", "transcription", "whisper", "realtime", "live",
      "lyria", "music", "image",  "imagen",     "imagine",       "banana",  "dall",     "video",
      "veo",   "sora",  "embed",  "embedding",  "moderation",    "rerank",  "batch"};
  auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  for (size_t i = 0; i < name.size();) {
    if (!alnum(name[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < name.size() && alnum(name[j])) ++j;
    std::string_view word = name.substr(i, j - i);
    if (word.size() <= 15)
      for (std::string_view w : kWords)
        if (w.size() == word.size() &&
            std::equal(w.begin(), w.end(), word.begin(), [](char a, char b) {
              return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : b);
            }))
          return true;
    i = j;
  }
  return false;
}

uint64_t model_version_key(std::string_view name) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (size_t i = 0; i < name.size();) {
    if (!digit(name[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < name.size() && digit(name[j])) ++j;
    const size_t len = j - i;
    bool taken = (i > 0 && (name[i - 1] == 'v' || name[i - 1] == 'V')) ||
                 (j + 1 < name.size() && name[j] == '.' && digit(name[j + 1])) ||
                 (len <= 2 &&
                  (j == name.size() || (j + 1 < name.size() && (name[j] == '_' || name[j] == '-') &&
                                        letter(name[j + 1]))));
    if (!taken) {
      i = j;
      continue;
    }
    uint64_t groups[3] = {0, 0, 0};
    std::string_view rest = name.substr(i);
    for (int g = 0; g < 3; ++g) {
      size_t dot = rest.find('.');
      std::string_view piece = rest.substr(0, dot);
      size_t d = 0;
      while (d < piece.size() && digit(piece[d])) ++d;
      if (d == 0) break;
      uint64_t v = 0;
      for (size_t k = 0; k < d && v <= 999; ++k) v = v * 10 + static_cast<uint64_t>(piece[k] - '0');
      groups[g] = std::min<uint64_t>(v, 999);
      if (d < piece.size() || dot == std::string_view::npos) break;
      rest = rest.substr(dot + 1);
    }
    return groups[0] * 1'000'000 + groups[1] * 1'000 + groups[2];
  }
  return 0;
}

void sort_catalog_models(ModelCatalogAccount& e) {
  const size_t n = e.models.size();
  const auto& added = e.list(CatalogKey::Added);
  bool by_added =
      added.size() == n && std::any_of(added.begin(), added.end(), [](uint64_t v) { return v; });
  std::vector<uint64_t> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = by_added ? added[i] : model_version_key(e.models[i]);
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys[a] > keys[b]; });
  for (auto& list : e.lists) {
    if (list.size() != n) continue;
    std::vector<uint64_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = list[order[i]];
    list = std::move(out);
  }
  std::vector<std::string> models(n);
  for (size_t i = 0; i < n; ++i) models[i] = std::move(e.models[order[i]]);
  e.models = std::move(models);
}

ModelCatalog parse_model_catalog(std::string_view text) {
  ModelCatalog catalog;
  std::optional<size_t> current;  // index of the current entry
  // An array that goes on over the next lines: the model list, one value list, or lines of
  // an unknown key copied into `extra`.
  enum class Open { None, Models, List, Extra } open = Open::None;
  CatalogKey open_key = CatalogKey::Added;

  auto add_items = [&](std::string_view items) {
    ModelCatalogAccount& e = catalog.accounts[*current];
    size_t close = items.find(']');
    bool ends = close != std::string_view::npos;
    items = items.substr(0, close);
    while (true) {
      size_t comma = items.find(',');
      std::string_view item = platform::trim_unicode_space_lenient(items.substr(0, comma));
      if (!item.empty()) {
        if (open == Open::Models) {
          std::string_view name = platform::trim_unicode_space_lenient(strip_quotes(item));
          if (is_catalog_name(name)) e.models.emplace_back(name);
        } else {
          e.list(open_key).push_back(read_list_value(open_key, item));
        }
      }
      if (comma == std::string_view::npos) break;
      items.remove_prefix(comma + 1);
    }
    if (ends) open = Open::None;
  };

  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view raw = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    std::string_view line = line_content(raw);
    if (line.empty()) continue;
    if (line.front() == '[') {
      open = Open::None;
      current.reset();
      if (line.size() > 2 && line.back() == ']') {
        std::string_view inner = platform::trim_unicode_space_lenient(
            strip_quotes(platform::trim_unicode_space_lenient(line.substr(1, line.size() - 2))));
        if (is_catalog_name(inner)) {
          entry_named(catalog, inner);
          for (size_t i = 0; i < catalog.accounts.size(); ++i)
            if (catalog.accounts[i].name == inner) current = i;
        }
      }
      continue;
    }
    if (!current) continue;
    ModelCatalogAccount& e = catalog.accounts[*current];
    if (open == Open::Extra) {
      e.extra.append(line).push_back('\n');
      if (line.find(']') != std::string_view::npos) open = Open::None;
      continue;
    }
    if (open != Open::None) {
      add_items(line);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = platform::trim_unicode_space_lenient(line.substr(0, eq));
    std::string_view value = platform::trim_unicode_space_lenient(line.substr(eq + 1));
    if (key == "models") {
      if (value.empty() || value.front() != '[') continue;
      open = Open::Models;
      add_items(value.substr(1));
    } else if (key == "updated") {
      e.updated = parse_plus_decimal(value).value_or(0);
    } else if (auto k = key_of(key)) {
      if (value.empty() || value.front() != '[') continue;
      open = Open::List;
      open_key = *k;
      add_items(value.substr(1));
    } else {
      e.extra.append(line).push_back('\n');
      if (!value.empty() && value.front() == '[' && line.find(']') == std::string_view::npos)
        open = Open::Extra;
    }
  }
  for (ModelCatalogAccount& e : catalog.accounts) normalise(e);
  return catalog;
}

std::string model_catalog_text(const ModelCatalog& catalog) {
  std::string out(kHeaderLine);
  for (const ModelCatalogAccount& e : catalog.accounts) {
    out += fmt::format("\n[\"{}\"]\nupdated = {}\nmodels = [\n", e.name, e.updated);
    for (const std::string& m : e.models) out += fmt::format("    \"{}\",\n", m);
    out += "]\n";
    for (size_t k = 0; k < kCatalogKeyCount; ++k) {
      const auto key = static_cast<CatalogKey>(k);
      const auto& list = e.lists[k];
      const uint64_t none = key == CatalogKey::Searches ? kSearchesUnknown : 0;
      if (std::all_of(list.begin(), list.end(), [&](uint64_t v) { return v == none; })) continue;
      out += fmt::format("{} = [\n", kKeyNames[k]);
      for (uint64_t v : list)
        out += key == CatalogKey::Searches && v == kSearchesUnknown
                   ? std::string("    \"unknown\",\n")
                   : fmt::format("    {},\n", v);
      out += "]\n";
    }
    out += e.extra;
  }
  return out;
}

ModelCatalog read_model_catalog(const std::optional<fs::path>& dir) {
  if (!dir || dir->empty()) return {};
  auto text = platform::read_file_text(*dir / "models.toml", kCatalogFileBytes);
  if (!text || !platform::utf8_is_valid(*text)) return {};
  return parse_model_catalog(*text);
}

const ModelCatalogAccount* find_catalog_entry(const ModelCatalog& catalog,
                                              std::string_view account) {
  for (const ModelCatalogAccount& a : catalog.accounts)
    if (a.name == account) return &a;
  std::string_view provider = account_provider_part(account);
  for (const ModelCatalogAccount& a : catalog.accounts)
    if (a.name == provider) return &a;
  return nullptr;
}

std::vector<std::string> catalog_models(const ModelCatalog& catalog, std::string_view account) {
  const ModelCatalogAccount* e = find_catalog_entry(catalog, account);
  return e ? e->models : std::vector<std::string>{};
}

std::optional<ModelCatalogInfo> catalog_model_info(const ModelCatalog& catalog,
                                                   std::string_view account,
                                                   std::string_view model) {
  const ModelCatalogAccount* e = find_catalog_entry(catalog, account);
  if (!e) return std::nullopt;
  auto i = model_index(*e, model);
  if (!i) return std::nullopt;
  return info_at(*e, *i);
}

std::optional<bool> catalog_takes_images(const ModelCatalog& catalog, std::string_view account,
                                         std::string_view model) {
  const ModelCatalogAccount* e = find_catalog_entry(catalog, account);
  if (!e) return std::nullopt;
  const std::optional<size_t> i = model_index(*e, model);
  const std::vector<uint64_t>& images = e->list(CatalogKey::Images);
  if (!i || images.size() != e->models.size() ||
      std::none_of(images.begin(), images.end(), [](uint64_t v) { return v != 0; }))
    return std::nullopt;
  return images[*i] != 0;
}

std::vector<ModelCatalogInfo> list_catalog_models(const ModelCatalog& catalog,
                                                  std::string_view account) {
  std::vector<ModelCatalogInfo> out;
  const ModelCatalogAccount* e = find_catalog_entry(catalog, account);
  if (!e) return out;
  const bool borrowed = e->name != account;
  for (size_t i = 0; i < e->models.size(); ++i) {
    ModelCatalogInfo info = info_at(*e, i);
    if (borrowed && info.pinned) {
      ModelCatalogInfo bare;
      bare.name = info.name;
      bare.pinned = true;
      if (info == bare) continue;  // only pinned there: not this account's model
    }
    if (borrowed) info.pinned = false;
    out.push_back(std::move(info));
  }
  return out;
}

uint64_t catalog_find_model(const ModelCatalog& catalog, std::string_view account,
                            std::string_view model) {
  auto info = catalog_model_info(catalog, account, model);
  return info ? info->accepted : 0;
}

std::optional<uint64_t> catalog_taken_at(const ModelCatalog& catalog, std::string_view account) {
  const ModelCatalogAccount* e = find_catalog_entry(catalog, account);
  if (!e || e->updated == 0) return std::nullopt;
  return e->updated;
}

uint8_t catalog_model_state(const ModelCatalog& catalog, std::string_view account,
                            std::string_view model) {
  const ModelCatalogAccount* e = find_catalog_entry(catalog, account);
  if (!e) return 2;
  auto i = model_index(*e, model);
  const auto& decides = e->list(CatalogKey::Decides);
  if (!i || decides.size() != e->models.size()) return 2;
  return decides[*i] != 0 ? 1 : 0;
}

CatalogEffortMarks model_effort_marks(const ModelCatalog& catalog, std::string_view account,
                                      std::string_view model) {
  auto info = catalog_model_info(catalog, account, model);
  if (!info) return {};
  return {info->efforts, info->refused, info->refused_on};
}

uint64_t tier_bit(std::string_view tier) {
  if (tier == "priority") return 1;
  if (tier == "ultrafast") return 2;
  return 0;
}

bool tier_allowed(const ModelCatalog& catalog, std::string_view account, std::string_view model,
                  std::string_view tier) {
  std::string_view provider = account_provider_part(account);
  auto info = catalog_model_info(catalog, account, model);
  if (provider == "anthropic" || provider == "claude-code") {
    if (tier != "priority" || !ai::is_claude_opus_4_8_or_later(model)) return false;
    return !info || (info->refused & kRefusedPriorityTier) == 0;
  }
  uint64_t bit = tier_bit(tier);
  return bit != 0 && info && (info->tiers & bit) != 0;
}

std::optional<std::pair<uint64_t, uint64_t>> version_ordered_match(const ModelCatalog& catalog,
                                                                   std::string_view model) {
  std::optional<std::pair<uint64_t, uint64_t>> best;
  for (const ModelCatalogAccount& e : catalog.accounts)
    for (size_t i = 0; i < e.models.size(); ++i) {
      std::string_view stored = e.models[i];
      while (!stored.empty() && stored.front() == '~') stored.remove_prefix(1);
      size_t slash = stored.rfind('/');
      std::string_view base = slash == std::string_view::npos ? stored : stored.substr(slash + 1);
      if (stored != model && base != model) continue;
      std::pair<uint64_t, uint64_t> p{e.value(CatalogKey::Input, i),
                                      e.value(CatalogKey::Output, i)};
      if (p.first == 0 && p.second == 0) continue;
      if (!best || p.first < best->first) best = p;
    }
  return best;
}

std::expected<void, platform::FileError> write_model_catalog(const fs::path& dir,
                                                             std::string_view account,
                                                             std::vector<ModelCatalogInfo> infos,
                                                             uint64_t updated) {
  if (!is_catalog_name(account))
    return std::unexpected(
        catalog_error(EINVAL, fmt::format("such an account cannot be written into models.toml: "
                                          "\"{}\"",
                                          escape_model_name(account))));
  std::erase_if(infos, [](const ModelCatalogInfo& i) {
    return !is_catalog_name(i.name) || is_non_chat_model(i.name);
  });
  // The writer starts from the file; one it cannot read must not be replaced by less.
  ModelCatalog catalog;
  const fs::path path = dir / "models.toml";
  auto text = platform::read_file_text(path, kCatalogFileBytes);
  if (text) {
    if (!platform::utf8_is_valid(*text))
      return std::unexpected(catalog_error(
          EILSEQ,
          fmt::format("{} is not UTF-8 text: it is left as it is, not rewritten", path.string())));
    catalog = parse_model_catalog(*text);
  } else if (text.error().sys_errno != ENOENT) {
    return std::unexpected(text.error());
  }
  ModelCatalogAccount& e = entry_named(catalog, account);
  // Lessons the infos do not carry are taken over from what the file holds.
  for (ModelCatalogInfo& info : infos) {
    auto i = model_index(e, info.name);
    if (!i) continue;
    ModelCatalogInfo old = info_at(e, *i);
    if (info.refused == 0) {
      info.refused = old.refused;
      info.refused_on = old.refused_on;
    }
    info.accepted = std::max(info.accepted, old.accepted);
    if (info.room == 0) info.room = old.room;
    info.pinned = info.pinned || old.pinned;
    if (!info.searches && old.searches) info.searches = old.searches;
  }
  std::vector<std::string> old_models = std::move(e.models);
  e.models.clear();
  for (auto& list : e.lists) list.clear();
  for (const ModelCatalogInfo& info : infos) {
    e.models.push_back(info.name);
    for (size_t k = 0; k < kCatalogKeyCount; ++k)
      e.lists[k].push_back(info_value(info, static_cast<CatalogKey>(k)));
  }
  sort_catalog_models(e);
  if (e.models.size() > kMaxEntryModels) e.models.resize(kMaxEntryModels);
  for (auto& list : e.lists)
    if (list.size() > kMaxEntryModels) list.resize(kMaxEntryModels);
  if (e.models != old_models) e.extra.clear();
  e.updated = updated;
  auto w = platform::write_atomically(path, model_catalog_text(catalog), true);
  if (!w) return std::unexpected(w.error());
  return {};
}

std::expected<bool, platform::FileError> rename_catalog_entry(const fs::path& dir,
                                                              std::string_view from,
                                                              std::string_view to) {
  const fs::path path = dir / "models.toml";
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  auto lock = platform::open_lock_file(dir, "models.toml", std::chrono::seconds(10));
  if (!lock) return std::unexpected(lock.error());
  auto text = platform::read_file_text(path, kCatalogFileBytes);
  if (!text) return std::unexpected(text.error());
  if (!platform::utf8_is_valid(*text))
    return std::unexpected(catalog_error(
        EILSEQ,
        fmt::format("{} is not UTF-8 text: it is left as it is, not rewritten", path.string())));
  ModelCatalog catalog = parse_model_catalog(*text);
  const size_t before = catalog.accounts.size();
  std::erase_if(catalog.accounts, [&](const ModelCatalogAccount& a) { return a.name == to; });
  bool changed = catalog.accounts.size() != before;
  for (ModelCatalogAccount& a : catalog.accounts)
    if (a.name == from) {
      a.name = std::string(to);
      changed = true;
    }
  if (!changed) return false;
  auto w = platform::write_atomically(path, model_catalog_text(catalog), true);
  if (!w) return std::unexpected(w.error());
  return true;
}

std::expected<bool, platform::FileError> record_context_window(const fs::path& dir,
                                                               std::string_view account,
                                                               std::string_view model,
                                                               uint64_t window) {
  return amend_model(
      dir, account, model,
      [&](const ModelCatalogInfo* info, const ModelCatalogAccount*) {
        if (!info) return true;
        if (window < info->accepted) return false;
        return !(info->windows == window && window != 0);
      },
      [&](ModelCatalogInfo& info) { info.windows = window; });
}

std::expected<bool, platform::FileError> record_refusal(const fs::path& dir,
                                                        std::string_view account,
                                                        std::string_view model, uint64_t bits,
                                                        uint64_t when) {
  return amend_model(
      dir, account, model,
      [&](const ModelCatalogInfo* info, const ModelCatalogAccount*) {
        return !info || (info->refused & bits) != bits;
      },
      [&](ModelCatalogInfo& info) {
        info.refused |= bits;
        info.refused_on = when;
      });
}

std::expected<bool, platform::FileError> mark_catalog_model(const fs::path& dir,
                                                            std::string_view account,
                                                            std::string_view model) {
  return amend_model(
      dir, account, model,
      [&](const ModelCatalogInfo*, const ModelCatalogAccount* own) {
        if (!own) return true;
        auto i = model_index(*own, model);
        const auto& pinned = own->list(CatalogKey::Pinned);
        return !(i && pinned.size() == own->models.size() && pinned[*i] != 0);
      },
      [&](ModelCatalogInfo& info) { info.pinned = true; });
}

// Lessons written into models.toml while the program goes on are counted, so that the
// program's end can wait for them rather than cut one mid-write.
namespace {

struct LessonWrites {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;       // guarded by mu: threads started and not yet ended
  bool closing = false;  // guarded by mu: set by finish_lesson_writes
};

// Never destroyed: a writer may still end while static objects are torn down.
LessonWrites& lesson_writes() {
  static auto* w = new LessonWrites;
  return *w;
}

void lesson_ended() {
  LessonWrites& w = lesson_writes();
  std::lock_guard lock(w.mu);
  if (--w.running == 0) w.idle.notify_all();
}

}  // namespace

void write_lesson_in_background(std::string_view name, std::move_only_function<void()> write) {
  LessonWrites& w = lesson_writes();
  {
    std::lock_guard lock(w.mu);
    if (w.closing) return;
    ++w.running;
  }
  auto thread = platform::Thread::start(name, 0, [write = std::move(write)]() mutable {
    write();
    lesson_ended();
  });
  if (thread)
    thread->detach();
  else
    lesson_ended();
}

void finish_lesson_writes(std::chrono::milliseconds within) {
  LessonWrites& w = lesson_writes();
  std::unique_lock lock(w.mu);
  w.closing = true;
  w.idle.wait_for(lock, within, [&] { return w.running == 0; });
}

void record_refusal_in_background(fs::path dir, std::string account, std::string model,
                                  unsigned bit, std::shared_ptr<std::atomic<bool>> done) {
  write_lesson_in_background("vx-refusal", [dir = std::move(dir), account = std::move(account),
                                            model = std::move(model), bit, done = std::move(done)] {
    const int64_t ns = platform::system_clock().wall_ns();
    const uint64_t now = ns <= 0 ? 0 : static_cast<uint64_t>(ns / 1'000'000'000);
    (void)record_refusal(dir, account, model, uint64_t{1} << (bit % 64), now);
    if (done) done->store(true);
  });
}

}  // namespace vx::core
