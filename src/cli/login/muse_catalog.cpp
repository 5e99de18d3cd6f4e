// The muse catalogue. Every trouble (no directory, an unreadable or malformed file) only
// narrows what is gathered; a file that breaks off keeps the rows read before the break.
#include "cli/login/muse_catalog.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "cli/login/model_fetch.h"
#include "cli/login/model_prices.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/text/utf8.h"

namespace vx::cli {

namespace {

namespace fs = std::filesystem;

// The most one cached model catalogue may hold.
constexpr std::size_t kCatalogFileBytes = std::size_t{4} << 20;
using json::JsonCursor;
using json::JsonResult;

#define VX_READ(var, expr)                              \
  auto var = (expr);                                    \
  if (!var) return std::unexpected(var.error())

bool known(const std::vector<core::ModelCatalogInfo>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const core::ModelCatalogInfo& e) { return e.name == name; });
}

JsonResult<void> read_row(JsonCursor& c, std::vector<core::ModelCatalogInfo>& out) {
  if (json_peek(c) != '{') return json::json_skip_value(c);
  VX_READ(begin, json::json_begin_object(c));
  core::ModelCatalogInfo info;
  info.images = true;
  bool visible = true;
  while (true) {
    VX_READ(key, json::json_next_key(c));
    if (!*key) break;
    const json::JsonStr k = **key;
    if (json::json_string_equals(k, "model_id")) {
      VX_READ(s, string_or_skip(c));
      info.name = s->value_or("");
    } else if (json::json_string_equals(k, "visibility")) {
      VX_READ(s, string_or_skip(c));
      visible = *s == "visible";
    } else if (json::json_string_equals(k, "release_date")) {
      VX_READ(s, string_or_skip(c));
      info.added = *s ? leading_date_seconds(**s) : 0;
    } else if (json::json_string_equals(k, "context_limit")) {
      VX_READ(raw, json::json_raw_value(c));
      info.windows = plain_whole_number(*raw);
    } else if (auto r = json::json_skip_value(c); !r) {
      return r;
    }
  }
  if (visible && !info.name.empty() && !known(out, info.name)) out.push_back(std::move(info));
  return {};
}

JsonResult<void> read_file(std::string_view text, std::vector<core::ModelCatalogInfo>& out) {
  JsonCursor c(text);
  if (json_peek(c) != '{') return {};
  VX_READ(begin, json::json_begin_object(c));
  while (true) {
    VX_READ(key, json::json_next_key(c));
    if (!*key) return {};
    if (!json::json_string_equals(**key, "rows") || json_peek(c) != '[') {
      if (auto r = json::json_skip_value(c); !r) return r;
      continue;
    }
    VX_READ(open, json::json_begin_array(c));
    while (true) {
      VX_READ(more, json::json_next_element(c));
      if (!*more) break;
      if (auto r = read_row(c, out); !r) return r;
    }
  }
}

#undef VX_READ

std::optional<fs::path> catalog_dir(const platform::EnvLookup& env) {
  if (auto data = env.lookup("XDG_DATA_HOME"); data && !data->empty())
    return fs::path(*data) / "muse" / "model-catalog";
  if (auto home = env.lookup("HOME"); home && !home->empty())
    return fs::path(*home) / ".local" / "share" / "muse" / "model-catalog";
  return std::nullopt;
}

}  // namespace

std::vector<core::ModelCatalogInfo> read_muse_model_catalog(const platform::EnvLookup& env) {
  std::vector<core::ModelCatalogInfo> out;
  if (auto dir = catalog_dir(env)) {
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
      auto text = platform::read_file_text(it->path(), kCatalogFileBytes);
      if (!text || !platform::utf8_is_valid(*text)) continue;
      (void)read_file(*text, out);
    }
  }
  if (out.empty())
    for (std::string_view name :
         {"muse-wonder-full-1.0", "muse-wonder-1.0", "muse-spark-1.3", "muse-spark-1.2"}) {
      core::ModelCatalogInfo info;
      info.name = std::string(name);
      info.windows = 1'007'997;
      info.images = true;
      out.push_back(std::move(info));
    }
  return out;
}

}  // namespace vx::cli
