// The account form's record, held by the accounts window (tui/accounts/form.h
// has its keys and drawing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tui_services.h"

namespace vx::tui {

enum class FormField : std::uint8_t {
  Alias = 0,
  SignIn = 1,
  ApiType = 2,
  Key = 3,
  BaseUrl = 4,
  AccessKey = 5,
  Secret = 6,
  Button = 7,
};

// The form's record. The key is the person's secret: it is shown only as
// bullets, leaves only in the save answer, and its bytes are overwritten when
// the form goes (the destructor), so no copy of it outlives the form here.
struct AccountForm {
  std::vector<core::ProviderServiceRow> providers;
  std::string search;
  std::string alias;
  std::string key;
  std::string base;
  // The address the form filled in from the saved account of the name typed; while the field
  // still holds it, another name's address takes its place.
  std::string base_filled;
  std::size_t selected = 0;  // provider index
  std::size_t scroll = 0;    // among the matching providers
  std::uint8_t stage = 0;    // 0 the provider list, 1 the fields
  bool by_key = true;        // the sign-in way: by key, else by sign-in
  bool anthropic = false;    // the API type of a custom provider
  FormField focus = FormField::Alias;
  // The account the form changes (its API address, or with `access_key` its
  // AccessKey pair, whose secret is `key`); none: a new account.
  std::optional<std::string> account;
  bool access_key = false;
  std::string key_id;

  AccountForm();
  AccountForm(const AccountForm&) = default;
  AccountForm(AccountForm&&) = default;
  AccountForm& operator=(const AccountForm&) = default;
  AccountForm& operator=(AccountForm&&) = default;
  ~AccountForm();
};

}  // namespace vx::tui
