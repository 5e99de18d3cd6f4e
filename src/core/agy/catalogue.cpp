// The Antigravity model catalogue: the cache file, `agy models` and its listing.
#include "core/agy/catalogue.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "ai/effort.h"
#include "ai/transport/silence_bound.h"
#include "ai/traits.h"
#include "core/agy/outside_child.h"
#include "core/child_env.h"
#include "json/json.h"
#include "json/jsonw.h"
#include "platform/files.h"
#include "platform/foreground_run.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::core::agy {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kEffortsKnown = ai::kTraitOwnList | ai::kTraitAlwaysReasons;

bool control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Neither a control character nor, when `spaces_too`, white space.
bool clean(std::string_view text, bool spaces_too) {
  for (size_t i = 0; i < text.size();) {
    const char32_t c = platform::decode_utf8_lenient(text, i);
    if (control(c) || (spaces_too && platform::is_unicode_space(c))) return false;
  }
  return true;
}

std::string_view trim_blank(std::string_view s) {
  return platform::trim_unicode_space(s);
}

// The label of an effort variant without its " (Level)" ending.
std::string_view bare_label(std::string_view label, ai::EffortLevel level) {
  if (!label.ends_with(")")) return label;
  const size_t open = label.rfind(" (");
  if (open == std::string_view::npos) return label;
  const std::string_view word = label.substr(open + 2, label.size() - open - 3);
  const std::string_view want = ai::effort_word(level);
  if (word.size() != want.size()) return label;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return label;
  }
  std::string_view bare = label.substr(0, open);
  while (!bare.empty() && platform::unicode_space_before_end(bare) > 0)
    bare.remove_suffix(platform::unicode_space_before_end(bare));
  return bare;
}

// One decoded string member: valid UTF-8 or nothing.
std::optional<std::string> decoded(json::JsonCursor& c) {
  auto token = json::json_read_string(c);
  if (!token) return std::nullopt;
  std::string out;
  if (!json::json_decode_string(token->text, out) || !platform::utf8_is_valid(out))
    return std::nullopt;
  return out;
}

std::optional<AgyModel> cached_model(json::JsonCursor& c) {
  if (!json::json_begin_object(c)) return std::nullopt;
  AgyModel m;
  bool has_efforts = false;
  while (true) {
    auto k = json::json_next_key(c);
    if (!k) return std::nullopt;
    if (!*k) break;
    if ((*k)->text == "id" || (*k)->text == "label") {
      auto text = decoded(c);
      if (!text) return std::nullopt;
      ((*k)->text == "id" ? m.id : m.label) = std::move(*text);
    } else if ((*k)->text == "efforts") {
      auto v = json::json_read_i64(c);
      if (!v || *v < 0) return std::nullopt;
      m.efforts = static_cast<uint64_t>(*v);
      has_efforts = true;
    } else if (!json::json_skip_value(c)) {
      return std::nullopt;
    }
  }
  if (!has_efforts || !agy_model_entry_ok(m.id, m.label)) return std::nullopt;
  return m;
}

std::optional<std::vector<AgyModel>> cached_models(json::JsonCursor& c) {
  if (!json::json_begin_array(c)) return std::nullopt;
  std::vector<AgyModel> out;
  while (true) {
    auto more = json::json_next_element(c);
    if (!more) return std::nullopt;
    if (!*more) break;
    auto m = cached_model(c);
    if (!m || out.size() == kAgyModelsLimit) return std::nullopt;
    for (const AgyModel& seen : out)
      if (seen.id == m->id) return std::nullopt;
    out.push_back(std::move(*m));
  }
  return out;
}

// `agy models` once: its listing, or why there is none.
std::expected<std::vector<AgyModel>, std::string> ask_agy(const AgyCatalogueRun& run) {
  platform::SpawnSpec spec;
  spec.program = run.program;
  spec.args = run.extra_args;
  spec.args.push_back("models");
  spec.env = platform::Environment::of_process();
  scrub_provider_env(spec.env);
  for (const auto& [name, value] : run.extra_env) spec.env.set(name, value);
  spec.in = platform::Stdio::Null;
  spec.out = platform::Stdio::Pipe;
  spec.err = platform::Stdio::Null;
  auto agy = OutsideChild::start(std::move(spec));
  if (!agy) {
    if (agy.error() == ENOENT)
      return std::unexpected(
          std::string("`agy` is not found: put it on PATH or name it in VEXMOOR_AGY"));
    return std::unexpected("`agy models` did not start: " +
                           std::string(std::strerror(agy.error())));
  }
  if (!(*agy)->has_pipes()) return std::unexpected(std::string("agy models: no pipe"));
  std::string out;
  const auto status = (*agy)->collect_output(out, kAgyModelsFileLimit + 1,
                                             ai::silence_bound(std::chrono::seconds(30)));
  if (!status) return std::unexpected(std::string("`agy models` said nothing in 30 s"));
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return std::unexpected(
        fmt::format("`agy models` ended ({})", platform::wait_status_text(*status)));
  if (out.size() > kAgyModelsFileLimit || !platform::utf8_is_valid(out))
    return std::unexpected(no_agy_model_error());
  return parse_agy_listing(out);
}

}  // namespace

bool agy_model_entry_ok(std::string_view id, std::string_view label) {
  return !id.empty() && id.size() <= 256 && id.front() != '-' && clean(id, true) &&
         label.size() <= 1024 && clean(label, false);
}

std::string no_agy_model_error() {
  return "`agy models` named no model it could be asked for";
}

std::expected<std::vector<AgyModel>, std::string> parse_agy_listing(std::string_view text) {
  std::vector<AgyModel> models;
  std::vector<std::pair<std::string_view, ai::EffortLevel>> seen;  // base id, level
  auto reject = [] { return std::unexpected(no_agy_model_error()); };
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view id = trim_blank(line.substr(0, tab));
    std::string_view label = trim_blank(line.substr(tab + 1));
    if (!agy_model_entry_ok(id, label)) return reject();
    const auto [base, level] = ai::split_effort_suffix(id);
    if (level != ai::EffortLevel::None) label = bare_label(label, level);
    if (!agy_model_entry_ok(base, label)) return reject();
    for (const auto& [b, l] : seen)
      if (b == base && l == level) return reject();
    seen.emplace_back(base, level);
    const uint64_t bits = level == ai::EffortLevel::None
                              ? 0
                              : (uint64_t{1} << static_cast<unsigned>(level)) | kEffortsKnown;
    auto known =
        std::find_if(models.begin(), models.end(), [&](const AgyModel& m) { return m.id == base; });
    if (known != models.end()) {
      known->efforts |= bits;
    } else {
      if (models.size() == kAgyModelsLimit) return reject();
      models.push_back({std::string(base), std::string(label), bits});
    }
  }
  if (models.empty()) return reject();
  return models;
}

std::optional<std::vector<AgyModel>> read_agy_models_cache(const fs::path& config_dir) {
  const fs::path path = config_dir / "agy-models" / "models.json";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kAgyModelsFileLimit || ec)
    return std::nullopt;
  auto text = platform::read_file_text(path, kAgyModelsFileLimit);
  if (!text || text->size() > kAgyModelsFileLimit) return std::nullopt;
  json::JsonCursor c(*text);
  const std::string_view body = trim_blank(*text);
  if (!body.starts_with("{") || !json::json_begin_object(c)) return std::nullopt;
  bool version_ok = false;
  std::optional<std::vector<AgyModel>> models;
  while (true) {
    auto k = json::json_next_key(c);
    if (!k) return std::nullopt;
    if (!*k) break;
    if ((*k)->text == "version") {
      auto v = json::json_read_i64(c);
      if (!v) return std::nullopt;
      version_ok = *v == 2;
    } else if ((*k)->text == "models") {
      models = cached_models(c);
      if (!models) return std::nullopt;
    } else if (!json::json_skip_value(c)) {
      return std::nullopt;
    }
  }
  if (!trim_blank(std::string_view(*text).substr(c.pos)).empty()) return std::nullopt;
  if (!version_ok || !models || models->empty()) return std::nullopt;
  return models;
}

std::optional<std::string> write_agy_models_cache(const fs::path& config_dir,
                                                  const std::vector<AgyModel>& models) {
  json::JsonWriter w;
  json::jsonw_begin_object(w);
  json::jsonw_key(w, "version");
  json::jsonw_u64(w, 2);
  json::jsonw_key(w, "models");
  json::jsonw_begin_array(w);
  for (const AgyModel& m : models) {
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_string(w, m.id);
    json::jsonw_key(w, "label");
    json::jsonw_string(w, m.label);
    json::jsonw_key(w, "efforts");
    json::jsonw_u64(w, m.efforts);
    json::jsonw_end_object(w);
  }
  json::jsonw_end_array(w);
  json::jsonw_end_object(w);
  if (w.text().size() > kAgyModelsFileLimit) return "the agy model list is too large";
  const fs::path dir = config_dir / "agy-models";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "create the agy model cache: " + ec.message();
  if (auto written = platform::write_atomically(dir / "models.json", w.text(), false); !written)
    return "write the agy model cache: " + written.error().message;
  return std::nullopt;
}

std::optional<std::string> refresh_agy_models(const AgyCatalogueRun& run) {
  std::optional<std::string> failure;
  SharedAgyModels list;
  if (auto cached = read_agy_models_cache(run.config_dir)) {
    list = std::make_shared<const std::vector<AgyModel>>(std::move(*cached));
  } else if (auto asked = ask_agy(run); !asked) {
    failure = std::move(asked.error());
  } else {
    // Two catalogue threads (two directories) never write at once.
    static std::mutex write_mu;
    std::lock_guard lock(write_mu);
    if (auto error = write_agy_models_cache(run.config_dir, *asked))
      failure = std::move(error);
    else
      list = std::make_shared<const std::vector<AgyModel>>(std::move(*asked));
  }
  agy_models_settle(run.config_dir, std::move(list));
  if (run.settled) run.settled();
  return failure;
}

}  // namespace vx::core::agy
