// Effort marks of the model catalogue.
#include "core/catalog.h"

namespace vx::core {

namespace {

const CatalogAccount* find_account(const ModelCatalog& catalog, std::string_view account) {
  for (const CatalogAccount& a : catalog.accounts)
    if (a.account == account) return &a;
  std::string_view provider = account.substr(0, account.find('/'));
  for (const CatalogAccount& a : catalog.accounts)
    if (a.account == provider) return &a;
  return nullptr;
}

uint64_t parallel_value(const std::vector<uint64_t>& list, size_t models, size_t i) {
  return list.size() == models ? list[i] : 0;
}

}  // namespace

CatalogEffortMarks model_effort_marks(const ModelCatalog& catalog, std::string_view account,
                                      std::string_view model) {
  const CatalogAccount* a = find_account(catalog, account);
  if (!a) return {};
  for (size_t i = 0; i < a->models.size(); ++i) {
    if (a->models[i] != model) continue;
    size_t n = a->models.size();
    return {parallel_value(a->efforts, n, i), parallel_value(a->refused, n, i),
            parallel_value(a->refused_on, n, i)};
  }
  return {};
}

}  // namespace vx::core
