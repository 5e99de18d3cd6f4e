// The session's catalogue query answered from the model catalogue of a
// configuration directory, read afresh for each question so that what another
// process or thread wrote there since is seen.
#pragma once

#include <filesystem>
#include <memory>

#include "core/session_books.h"

namespace vx::core {

// Thread-safe: it holds nothing but the directory. A missing or unreadable
// catalogue answers as an empty one.
[[nodiscard]] std::shared_ptr<CatalogQuery> catalog_file_query(std::filesystem::path dir);

}  // namespace vx::core
