// The per-account model catalogues of models.toml, as far as the settings need
// them: the effort marks of one model. A small stand-in until the catalogue
// reader and writer exist; it holds only what the lookups below read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core {

// One account's table: model names and lists meant to hold one number per model,
// position for position. A list of another length is never read.
struct CatalogAccount {
  std::string account;
  std::vector<std::string> models;
  std::vector<uint64_t> efforts;
  std::vector<uint64_t> refused;
  std::vector<uint64_t> refused_on;  // Unix seconds of the last refusal
};

struct ModelCatalog {
  std::vector<CatalogAccount> accounts;
};

// A model's "efforts", "refused" and "refused_on" values; 0 when unknown.
struct CatalogEffortMarks {
  uint64_t efforts = 0;
  uint64_t refused = 0;
  uint64_t refused_on = 0;
  friend bool operator==(const CatalogEffortMarks&, const CatalogEffortMarks&) = default;
};

// The account's table by the exact account text, else by its provider part (the
// text before the first '/'); the model by exact name. Never fails.
[[nodiscard]] CatalogEffortMarks model_effort_marks(const ModelCatalog& catalog,
                                                    std::string_view account,
                                                    std::string_view model);

}  // namespace vx::core
