// The built-in table of model providers: how each signs in, where its API
// lives, which variables hold its key, its default model and its dialect.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai/dialects/wire.h"

namespace vx::core {

enum class SignInKind : uint64_t {
  KeysOnly = 0,
  OpenRouterKey = 1,
  DeviceCode = 2,
  OpenAi = 3,
  Windsurf = 4,
  Cursor = 5,
  OutsideProgram = 6,
};

// One constant row; every text lives as long as the program.
struct ProviderRow {
  SignInKind sign_in;
  std::string_view sign_in_note;
  std::string_view name;
  std::string_view display_name;
  std::string_view endpoint;    // empty for outside programs and `custom`
  std::span<const std::string_view> key_vars;
  std::string_view key_page;
  std::string_view models_url;  // may hold {account_id}
  std::string_view usage_url;
  std::optional<std::string_view> default_model;
  uint8_t flag;
  ai::Wire wire;
};

// All 35 rows in table order.
std::span<const ProviderRow> provider_table();

// Exact, case-sensitive lookup by name; null when absent.
const ProviderRow* find_provider(std::string_view name);

// "deepseek, perplexity, ..." in table order.
std::string provider_names_joined(std::string_view sep = ", ");

// The template with its first {model} replaced by the percent-encoded model
// name (one path segment), so a name cannot change the path or the query.
// Every front end fills the model in through this one function.
std::string fill_model_placeholder(std::string_view tmpl, std::string_view model);

// The endpoint with {model} filled as above and {account_id} likewise
// encoded.
std::string provider_endpoint_for(const ProviderRow& row, std::string_view model,
                                  std::string_view account_id = {});

// Percent-encodes every byte outside the unreserved set, "/" included.
std::string percent_encode_segment(std::string_view text);

}  // namespace vx::core
