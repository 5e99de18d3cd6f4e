// The models of a `muse` account: the catalogue the outside `muse` program keeps in its data
// directory, read into catalogue entries; a fixed list of four stands in when it names none.
#pragma once

#include <vector>

#include "core/catalog/catalog.h"
#include "platform/env.h"

namespace vx::cli {

// Never empty: the visible rows of every readable catalogue file (the first of a name wins),
// or the four stand-in models.
[[nodiscard]] std::vector<core::ModelCatalogInfo> read_muse_model_catalog(
    const platform::EnvLookup& env);

}  // namespace vx::cli
