// The catalogue query over a configuration directory's catalogue file.
#include "core/catalog/file_query.h"

#include "core/catalog/catalog.h"
#include "core/catalog/context_window.h"

namespace vx::core {
namespace {

class CatalogFileQuery final : public CatalogQuery {
 public:
  explicit CatalogFileQuery(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::optional<ModelCatalogInfo> model_info(std::string_view account,
                                             std::string_view model) const override {
    return catalog_model_info(read_model_catalog(dir_), account, model);
  }

  std::string service_tier(std::string_view account, std::string_view model,
                           std::string_view tier) const override {
    return pick_service_tier(read_model_catalog(dir_), account, model, tier);
  }

  std::optional<bool> takes_images(std::string_view account,
                                   std::string_view model) const override {
    return catalog_takes_images(read_model_catalog(dir_), account, model);
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace

std::shared_ptr<CatalogQuery> catalog_file_query(std::filesystem::path dir) {
  return std::make_shared<CatalogFileQuery>(std::move(dir));
}

}  // namespace vx::core
