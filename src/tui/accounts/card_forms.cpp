// The name is the person's own text for the [names] table: it is kept short
// and free of the characters that table's quoting cannot carry.
#include "tui/accounts/card_forms.h"

#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/accounts/form.h"
#include "tui/accounts/rows.h"
#include "tui/input/text_field.h"
#include "tui/accounts/calls.h"

namespace vx::tui {
namespace {

constexpr std::size_t kNameChars = 32;

AccountsOutcome card_forms_done() {
  return {AccountsOutcomeKind::Done, {}};
}

// The account of the selected row: an account row, or a model row's account.
const AccountEntry* row_account(const AccountsWindow& w) {
  const std::optional<std::size_t> a = selected_row_account(w);
  return a ? &w.lists.accounts[*a] : nullptr;
}

}  // namespace

AccountsOutcome open_account_setting_form(AccountsWindow& w, bool access_key) {
  const AccountEntry* a = row_account(w);
  if (!a) return card_forms_done();
  const std::string name = a->name;
  const std::string base = a->address.value_or("");
  const bool anthropic = a->api == "anthropic";
  (void)open_account_form(w);
  AccountForm& f = *w.form;
  f.account = name;
  f.base = base;
  f.anthropic = anthropic;
  f.access_key = access_key;
  const std::string provider = name.substr(0, name.find('/'));
  f.selected = 0;
  for (std::size_t i = 0; i < f.providers.size(); ++i)
    if (f.providers[i].name == provider) {
      f.selected = i;
      break;
    }
  f.stage = 1;
  f.by_key = true;
  f.focus = access_key ? FormField::AccessKey : FormField::BaseUrl;
  w.card.focus = false;
  return card_forms_done();
}

AccountsOutcome open_name_editor(AccountsWindow& w) {
  const AccountEntry* a = row_account(w);
  if (!a) return card_forms_done();
  w.pool.edit_text = account_own_name(w, a->name);
  w.card.name_editor = true;
  return card_forms_done();
}

AccountsOutcome name_editor_key(AccountsWindow& w, KeyEvent key) {
  if (typed_char(key)) {
    const char32_t c = key.ch();
    if (c != U'"' && c != U'\\' && char_count(w.pool.edit_text) < kNameChars)
      platform::append_utf8(w.pool.edit_text, c);
    return card_forms_done();
  }
  if (erase_key(w.pool.edit_text, key)) return card_forms_done();
  if (key.kind() == KeyKind::Esc) {
    w.card.name_editor = false;
    w.pool.edit_text.clear();
    return card_forms_done();
  }
  if (key.kind() == KeyKind::Enter && key.mods == 0) {
    w.card.name_editor = false;
    const std::string name(platform::trim_unicode_space(w.pool.edit_text));
    w.pool.edit_text.clear();
    const AccountEntry* a = row_account(w);
    if (!a) return card_forms_done();
    AccountsOutcome out{AccountsOutcomeKind::SetAccountName, {}};
    out.texts = {a->name, name};
    return out;
  }
  return card_forms_done();
}

AccountsOutcome forget_account(AccountsWindow& w, std::size_t account) {
  if (account >= w.lists.accounts.size()) return card_forms_done();
  const AccountEntry& a = w.lists.accounts[account];
  if (a.outside_store && a.name.ends_with("/env"))
    return {AccountsOutcomeKind::Notice,
            "the key came from the environment: it can only be forgotten in the shell"};
  return ask_to_confirm(w, {AccountsOutcomeKind::SignOut, a.name}, "sign out", a.name);
}

AccountsOutcome ask_to_confirm(AccountsWindow& w, AccountsOutcome action, std::string word,
                               std::string subject) {
  PendingConfirmation p;
  p.action = std::move(action);
  p.word = std::move(word);
  p.subject = std::move(subject);
  p.key = char_key('x', kCtrl);  // Ctrl+X asks, and Ctrl+X again confirms
  w.confirm = std::move(p);
  return card_forms_done();
}

}  // namespace vx::tui
