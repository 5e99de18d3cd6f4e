#include "tools/web/server_blocks.h"

#include "core/providers/server_items.h"

namespace vx::tools {

json::JsonResult<void> collect_result_urls(WebService& web, std::string_view text,
                                           bool inside_result, int depth) {
  auto remember = [&](std::string_view url) {
    if (auto normal = web.normalize_url(url)) web.remember_url(*normal);
  };
  return core::collect_cited_urls(text, remember, inside_result, depth);
}

}  // namespace vx::tools
