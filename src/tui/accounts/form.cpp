// The form changes only itself; saving and signing in leave as answers the
// App performs (a job, or a sign-in in the terminal).
#include "tui/accounts/form.h"

#include <algorithm>

#include "core/lang/lang.h"
#include "platform/text/unicode_props.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"
#include "tui/accounts/rows.h"
#include "tui/accounts/window.h"
#include "tui/input/text_field.h"
#include "tui/render/theme.h"
#include "tui/term/fold.h"

namespace vx::tui {
namespace {

constexpr std::size_t kListRows = 12;
constexpr std::size_t kWidest = 72;
constexpr std::size_t kLabelColumns = 11;
// Room kept for a key so that typing it does not leave freed copies behind.
constexpr std::size_t kKeyRoom = 512;

AccountsOutcome accounts_form_done() {
  return {AccountsOutcomeKind::Done, {}};
}
AccountsOutcome accounts_form_notice(std::string text) {
  return {AccountsOutcomeKind::Notice, std::move(text)};
}
AccountsOutcome sign_in(std::string provider, std::string alias) {
  AccountsOutcome out{AccountsOutcomeKind::SignInAccount};
  out.texts = {std::move(provider), std::move(alias)};
  return out;
}

std::string trimmed(std::string_view s) {
  return std::string(platform::trim_unicode_space(s));
}

const core::ProviderServiceRow* chosen_row(const AccountForm& f) {
  return f.selected < f.providers.size() ? &f.providers[f.selected] : nullptr;
}

// A row of an outside program that takes no name: it names one account only.
bool takes_no_name(const core::ProviderServiceRow& r) {
  return r.outside_program && !r.hint.empty() && r.profile_hint.empty();
}

std::vector<std::size_t> matching(const AccountForm& f) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < f.providers.size(); ++i)
    if (provider_row_matches(f.providers[i], f.search)) out.push_back(i);
  return out;
}

std::size_t list_lines(const AccountsWindow& w) {
  const std::size_t shown =
      std::min(form_rows_wanted(w), w.view.height > 5 ? w.view.height - 5 : 0);
  return shown > 3 ? shown - 3 : 1;
}

void keep_in_view(AccountsWindow& w) {
  AccountForm& f = *w.form;
  const std::vector<std::size_t> m = matching(f);
  const auto at = std::find(m.begin(), m.end(), f.selected);
  if (at == m.end()) {
    f.scroll = 0;
    return;
  }
  const std::size_t p = static_cast<std::size_t>(at - m.begin());
  const std::size_t lines = list_lines(w);
  if (p < f.scroll) f.scroll = p;
  if (p >= f.scroll + lines) f.scroll = p + 1 - lines;
  f.scroll = std::min(f.scroll, m.size() > lines ? m.size() - lines : 0);
}

// The field shows the address saved for the account the form names, so that a new key saved
// over it keeps it in view; what the person typed there is never replaced.
void show_saved_base(AccountsWindow& w) {
  AccountForm& f = *w.form;
  if (f.account || (!f.base.empty() && f.base != f.base_filled)) return;
  const core::ProviderServiceRow* r = chosen_row(f);
  if (!r) return;
  const std::string alias = trimmed(f.alias);
  const std::string name = alias.empty() ? r->name : r->name + "/" + alias;
  std::string saved;
  for (const AccountEntry& a : w.lists.accounts)
    if (a.name == name && !a.outside_store) saved = a.address.value_or("");
  f.base = saved;
  f.base_filled = std::move(saved);
}

void choose_provider(AccountForm& f) {
  const core::ProviderServiceRow* r = chosen_row(f);
  if (!r || !provider_row_matches(*r, f.search)) return;
  if (takes_no_name(*r)) wipe_text(f.alias);
  f.by_key = !r->offers_sign_in && !r->outside_program;
  f.stage = 1;
  f.focus = form_fields(f).front();
}

AccountsOutcome list_key(AccountsWindow& w, KeyEvent key) {
  AccountForm& f = *w.form;
  const std::vector<std::size_t> m = matching(f);
  auto place = std::find(m.begin(), m.end(), f.selected);
  const bool plain = key.mods == 0;
  // The search is edited as every field of the form is: Backspace, Ctrl+H and Ctrl+U.
  const bool typed = typed_char(key);
  if (typed || erase_key(f.search, key)) {
    if (typed) platform::append_utf8(f.search, key.ch());
    const std::vector<std::size_t> now = matching(f);
    if (!now.empty()) f.selected = now.front();
    f.scroll = 0;
    keep_in_view(w);
    return accounts_form_done();
  }
  switch (key.kind()) {
    case KeyKind::Esc:
      close_account_form(w);
      return accounts_form_done();
    case KeyKind::Enter:
      if (plain) {
        choose_provider(f);
        if (f.stage == 1) show_saved_base(w);
      }
      return accounts_form_done();
    case KeyKind::Up:
    case KeyKind::Down:
    case KeyKind::Home:
    case KeyKind::End:
    case KeyKind::PageUp:
    case KeyKind::PageDown:
    case KeyKind::WheelBack:
    case KeyKind::WheelForward: {
      if (m.empty()) return accounts_form_done();
      const std::size_t n = m.size();
      std::size_t p = place == m.end() ? 0 : static_cast<std::size_t>(place - m.begin());
      const std::size_t page = (key.kind() == KeyKind::PageUp || key.kind() == KeyKind::PageDown)
                                   ? std::max<std::size_t>(list_lines(w), 1)
                                   : 3;
      switch (key.kind()) {
        case KeyKind::Up:
          p = p == 0 ? n - 1 : p - 1;
          break;
        case KeyKind::Down:
          p = p + 1 >= n ? 0 : p + 1;
          break;
        case KeyKind::Home:
          p = 0;
          break;
        case KeyKind::End:
          p = n - 1;
          break;
        case KeyKind::PageUp:
        case KeyKind::WheelBack:
          p = p > page ? p - page : 0;
          break;
        default:
          p = std::min(p + page, n - 1);
          break;
      }
      f.selected = m[p];
      keep_in_view(w);
      return accounts_form_done();
    }
    default:
      break;
  }
  if (key.kind() == KeyKind::Char && key.mods == kCtrl && key.ch() == 'c') {
    close_account_form(w);
    return {AccountsOutcomeKind::Close, {}};
  }
  return accounts_form_done();
}

std::string* text_of(AccountForm& f, FormField field) {
  switch (field) {
    case FormField::Alias:
      return &f.alias;
    case FormField::Key:
    case FormField::Secret:
      return &f.key;
    case FormField::BaseUrl:
      return &f.base;
    case FormField::AccessKey:
      return &f.key_id;
    default:
      return nullptr;
  }
}

AccountsOutcome field_key(AccountsWindow& w, KeyEvent key) {
  AccountForm& f = *w.form;
  const std::vector<FormField> fields = form_fields(f);
  auto at = std::find(fields.begin(), fields.end(), f.focus);
  const std::size_t i = at == fields.end() ? 0 : static_cast<std::size_t>(at - fields.begin());
  const bool next = (key.kind() == KeyKind::Tab && key.mods == 0) ||
                    (key.kind() == KeyKind::Down && key.mods == 0);
  const bool prev = (key.kind() == KeyKind::Tab && key.mods == kShift) ||
                    (key.kind() == KeyKind::Up && key.mods == 0);
  if (next || prev) {
    f.focus = fields[next ? (i + 1) % fields.size() : (i + fields.size() - 1) % fields.size()];
    return accounts_form_done();
  }
  if (typed_char(key) || key.kind() == KeyKind::Backspace) {
    if (std::string* text = text_of(f, f.focus)) {
      if (key.kind() == KeyKind::Backspace)
        drop_last_char(*text);
      else
        platform::append_utf8(*text, key.ch());
    }
    if (f.focus == FormField::Alias) show_saved_base(w);
    return accounts_form_done();
  }
  if ((key.kind() == KeyKind::Left || key.kind() == KeyKind::Right) && key.mods == 0) {
    toggle_form_choice(f);
    return accounts_form_done();
  }
  if (key.kind() == KeyKind::Enter && key.mods == 0) return submit_account_form(w);
  if (key.kind() == KeyKind::Esc && f.account) {
    close_account_form(w);
    return accounts_form_done();
  }
  if (key.kind() == KeyKind::Esc) {
    f.stage = 0;
    keep_in_view(w);
    return accounts_form_done();
  }
  if (key.kind() == KeyKind::Char && key.mods == kCtrl && key.ch() == 'c') {
    close_account_form(w);
    return {AccountsOutcomeKind::Close, {}};
  }
  return accounts_form_done();
}

// The account already listed under the provider's bare name is shown.
AccountsOutcome show_existing(AccountsWindow& w, const std::string& name) {
  close_account_form(w);
  if (w.view.section == WindowSection::Models) switch_accounts_section(w, WindowSection::Accounts);
  if (!select_row_by_choice(w, "@" + name)) {
    w.view.filter.clear();
    rebuild_account_rows(w);
    (void)select_row_by_choice(w, "@" + name);
  }
  return accounts_form_done();
}

// An existing account: its address changes (the key stays as saved), or its
// AccessKey pair is kept or, both empty, forgotten.
AccountsOutcome submit_for_account(AccountForm& f, const std::string& base) {
  const std::string& name = *f.account;
  if (f.access_key) {
    std::string id = trimmed(f.key_id);
    std::string secret = trimmed(f.key);
    if (id.empty() != secret.empty())
      return accounts_form_notice(
          "an AccessKey is a pair: type both the ID and the secret, or leave both empty to forget "
          "it");
    AccountsOutcome out{AccountsOutcomeKind::SaveAccessKey, {}};
    out.texts = {name, std::move(id), std::move(secret)};
    return out;
  }
  const std::size_t slash = name.find('/');
  AccountsOutcome out{AccountsOutcomeKind::SaveAccount, {}};
  out.texts = {
      name.substr(0, slash), slash == std::string::npos ? std::string() : name.substr(slash + 1),
      std::string(), base,
      form_is_custom(f) ? std::string(f.anthropic ? "anthropic" : "openai") : std::string()};
  return out;
}

// Spaces up to `columns` of a styled piece already written.
void pad(std::string& out, std::size_t used, std::size_t columns) {
  if (used < columns) out.append(columns - used, ' ');
}

std::string field_label(FormField field) {
  switch (field) {
    case FormField::Alias:
      return std::string(core::translate("alias      "));
    case FormField::SignIn:
      return std::string(core::translate("sign-in    "));
    case FormField::ApiType:
      return std::string(core::translate("api type   "));
    case FormField::Key:
      return std::string(core::translate("key        "));
    case FormField::BaseUrl:
      return std::string(core::translate("base url   "));
    case FormField::AccessKey:
      return "AccessKey  ";
    case FormField::Secret:
      return std::string(core::translate("secret     "));
    case FormField::Button:
      return std::string(kLabelColumns, ' ');
  }
  return std::string(kLabelColumns, ' ');
}

std::string sign_in_value(const AccountForm& f) {
  const core::ProviderServiceRow* r = chosen_row(f);
  if (!r)
    return f.by_key ? "‹ by key ›" : std::string(core::translate("‹ by browser ›  (→ by key)"));
  if (r->outside_program) {
    if (takes_no_name(*r)) return std::string(core::translate(r->hint));
    if (trimmed(f.alias).empty())
      return std::string(
          core::translate("Enter continues in its program · a name requests another account"));
    if (!r->profile_hint.empty()) return std::string(core::translate(r->profile_hint));
    return std::string(core::translate(
        "`claude auth login` in its own profile; the signed-in email identifies the account"));
  }
  const bool code = !r->browser_sign_in;
  if (!f.by_key)
    return std::string(
        core::translate(code ? "‹ by code ›  (→ by key)" : "‹ by browser ›  (→ by key)"));
  if (!r->offers_sign_in) return "‹ by key ›";
  return std::string(
      core::translate(code ? "‹ by key ›  (→ by code)" : "‹ by key ›  (→ by browser)"));
}

std::string button_text(const AccountForm& f) {
  if (f.account)
    return std::string(
        core::translate(f.access_key ? "[ keep the AccessKey ]" : "[ change the address ]"));
  const core::ProviderServiceRow* r = chosen_row(f);
  if (r && r->name == "custom") return std::string(core::translate("[ save the account ]"));
  if (r && r->outside_program) return std::string(core::translate("[ go on ]"));
  if (!f.by_key)
    return std::string(core::translate(
        r && !r->browser_sign_in ? "[ sign in by code ]" : "[ sign in through the browser ]"));
  return std::string(core::translate("[ save the key ]"));
}

// What a field's row shows after its label, and whether it is a hint (dim).
std::pair<std::string, bool> field_value(const AccountForm& f, FormField field, std::size_t room) {
  switch (field) {
    case FormField::Alias: {
      if (!f.alias.empty()) return {f.alias, false};
      const core::ProviderServiceRow* r = chosen_row(f);
      if (r && r->outside_program)
        return {r->hint.empty() ? std::string(core::translate("— sign in with `claude auth login`"))
                                : std::string(core::translate(r->hint)),
                true};
      return {std::string(core::translate("— the provider's main account")), true};
    }
    case FormField::SignIn:
      return {sign_in_value(f), false};
    case FormField::ApiType:
      return {f.anthropic ? "‹ anthropic (/v1/messages) ›  (→ openai)"
                          : "‹ openai (/v1/chat/completions) ›  (→ anthropic)",
              false};
    case FormField::Key:
    case FormField::Secret: {
      const std::size_t n = char_count(f.key);
      if (n == 0 && form_is_custom(f)) return {std::string(core::translate("— optional")), true};
      std::string bullets;
      for (std::size_t i = 0; i < std::min(n, room); ++i) bullets += "•";
      return {bullets, false};
    }
    case FormField::AccessKey:
      if (!f.key_id.empty()) return {f.key_id, false};
      return {std::string(core::translate(
                  "— for the balance and the bill; both empty: forget the one kept")),
              true};
    case FormField::BaseUrl:
      if (!f.base.empty()) return {f.base, false};
      if (f.account && !form_is_custom(f))
        return {std::string(core::translate("— empty: the provider's own address")), true};
      if (form_is_custom(f))
        return {std::string(core::translate("— required: the API's address, ending in /v1")), true};
      return {std::string(
                  core::translate("— optional; with the key left empty, changes a saved one's")),
              true};
    default:
      return {std::string(), false};
  }
}

}  // namespace

bool form_is_custom(const AccountForm& f) {
  if (f.account) return *f.account == "custom" || f.account->starts_with("custom/");
  const core::ProviderServiceRow* r = chosen_row(f);
  return r && r->name == "custom";
}

AccountForm::AccountForm() {
  key.reserve(kKeyRoom);
}
AccountForm::~AccountForm() {
  wipe_text(key);
}

void wipe_text(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = '\0';
  text.clear();
}

bool typed_char(const KeyEvent& k) {
  if (k.kind() != KeyKind::Char || (k.mods & ~kShift) != 0) return false;
  const char32_t c = k.ch();
  return c >= 32 && !(c >= 127 && c <= 159);
}

void drop_last_char(std::string& s) {
  if (s.empty()) return;
  const std::size_t end = char_start_before(s, s.size());
  // The removed bytes of a key are overwritten, not only cut off.
  for (std::size_t i = end; i < s.size(); ++i) s[i] = '\0';
  s.resize(end);
}

bool erase_key(std::string& text, const KeyEvent& k) {
  if (k.kind() == KeyKind::Backspace ||
      (k.kind() == KeyKind::Char && k.mods == kCtrl && k.ch() == 'h')) {
    drop_last_char(text);
    return true;
  }
  if (k.kind() == KeyKind::Char && k.mods == kCtrl && k.ch() == 'u') {
    wipe_text(text);
    return true;
  }
  return false;
}

bool provider_matches_search(std::string_view text, std::string_view search) {
  if (search.empty()) return true;
  return platform::full_lower(text).find(platform::full_lower(search)) != std::string::npos;
}

bool provider_row_matches(const core::ProviderServiceRow& row, std::string_view search) {
  return provider_matches_search(row.name, search) || provider_matches_search(row.label, search);
}

std::vector<FormField> form_fields(const AccountForm& f) {
  using F = FormField;
  if (f.account) {
    if (f.access_key) return {F::AccessKey, F::Secret, F::Button};
    if (form_is_custom(f)) return {F::BaseUrl, F::ApiType, F::Button};
    return {F::BaseUrl, F::Button};
  }
  const core::ProviderServiceRow* r = chosen_row(f);
  if (r && takes_no_name(*r)) return {F::SignIn, F::Button};
  if (r && r->name == "custom") return {F::BaseUrl, F::ApiType, F::Alias, F::Key, F::Button};
  if (r && r->outside_program) return {F::Alias, F::SignIn, F::Button};
  if (f.by_key) return {F::Alias, F::SignIn, F::Key, F::BaseUrl, F::Button};
  return {F::Alias, F::SignIn, F::Button};
}

AccountsOutcome open_account_form(AccountsWindow& w) {
  w.form.emplace();
  AccountForm& f = *w.form;
  f.providers = w.lists.providers;
  if (!f.providers.empty()) {
    const core::ProviderServiceRow& first = f.providers.front();
    f.by_key = !first.offers_sign_in && !first.outside_program;
  }
  return accounts_form_done();
}

void paste_into_account_form(AccountsWindow& w, std::string_view text) {
  if (!w.form) return;
  AccountForm& f = *w.form;
  // A long key grows its field once, before the characters go in, and the
  // bytes it leaves are wiped: no copy of the key stays in freed memory.
  if (f.stage == 1 && text_of(f, f.focus) == &f.key &&
      f.key.capacity() < f.key.size() + text.size()) {
    std::string grown;
    grown.reserve(f.key.size() + text.size());
    grown.append(f.key);
    wipe_text(f.key);
    f.key.swap(grown);
  }
  for (std::size_t i = 0; i < text.size();)
    (void)account_form_key(w, char_key(platform::decode_utf8_lenient(text, i)));
}

void close_account_form(AccountsWindow& w) {
  if (!w.form) return;
  wipe_text(w.form->key);
  w.form.reset();
}

AccountsOutcome account_form_key(AccountsWindow& w, KeyEvent key) {
  if (!w.form) return {AccountsOutcomeKind::NotHandled, {}};
  if (key.kind() == KeyKind::Char && key.mods == kCtrl && key.ch() == 'h')
    key = make_key(KeyKind::Backspace);
  if (key.kind() == KeyKind::Backspace) key.mods = 0;
  return w.form->stage == 0 ? list_key(w, key) : field_key(w, key);
}

void toggle_form_choice(AccountForm& f) {
  if (f.focus == FormField::ApiType) {
    f.anthropic = !f.anthropic;
    return;
  }
  if (f.focus != FormField::SignIn || f.account) return;
  const core::ProviderServiceRow* r = chosen_row(f);
  if (r && r->outside_program) return;
  f.by_key = r && r->offers_sign_in ? !f.by_key : true;
}

AccountsOutcome submit_account_form(AccountsWindow& w) {
  if (!w.form) return accounts_form_done();
  AccountForm& f = *w.form;
  const core::ProviderServiceRow* r = chosen_row(f);
  const std::string base = trimmed(f.base);
  const std::string alias = trimmed(f.alias);
  if (form_is_custom(f) && !f.access_key && base.empty())
    return accounts_form_notice(
        "a custom provider needs a base URL: type it in the «base url» field");
  if (f.account) return submit_for_account(f, base);
  if (!r) return accounts_form_notice("no key entered: type it in the «key» field");
  if (r->outside_program) {
    if (takes_no_name(*r) || alias.empty()) {
      if (r->name == "claude-code") return sign_in(r->name, "");
      const std::string name = r->name;
      if (std::any_of(w.lists.accounts.begin(), w.lists.accounts.end(),
                      [&](const AccountEntry& a) { return a.name == name; }))
        return show_existing(w, name);
      if (!r->missing.empty()) return accounts_form_notice(r->missing);
      return accounts_form_notice(
          "`claude` is not on PATH: install Claude Code and sign in there — the account shows up "
          "by "
          "itself");
    }
    return sign_in(r->name, alias);
  }
  if (!f.by_key) return sign_in(r->name, alias);
  // An address only shown from the saved account is no change of it.
  if (f.key.empty() && (base.empty() || f.base == f.base_filled))
    return accounts_form_notice(
        r->offers_sign_in
            ? "no key entered: type it in the «key» field, or choose to sign in by subscription"
            : "no key entered: type it in the «key» field");
  AccountsOutcome out{AccountsOutcomeKind::SaveAccount, {}};
  out.texts = {
      r->name, alias, f.key, base,
      r->name == "custom" ? std::string(f.anthropic ? "anthropic" : "openai") : std::string()};
  return out;
}

AccountsOutcome account_form_click(AccountsWindow& w, std::size_t r) {
  if (!w.form || r == 0) return accounts_form_done();
  AccountForm& f = *w.form;
  if (f.stage == 1) {
    const std::vector<FormField> fields = form_fields(f);
    if (r - 1 >= fields.size()) return accounts_form_done();
    f.focus = fields[r - 1];
    if (f.focus == FormField::SignIn || f.focus == FormField::ApiType) toggle_form_choice(f);
    if (f.focus == FormField::Button) return submit_account_form(w);
    return accounts_form_done();
  }
  if (r < 2) return accounts_form_done();
  const std::vector<std::size_t> m = matching(f);
  const std::size_t p = f.scroll + r - 2;
  if (p >= m.size()) return accounts_form_done();
  if (m[p] != f.selected) {
    f.selected = m[p];
  } else {
    choose_provider(f);
    if (f.stage == 1) show_saved_base(w);
  }
  return accounts_form_done();
}

std::size_t form_rows_wanted(const AccountsWindow& w) {
  if (!w.form) return 0;
  const AccountForm& f = *w.form;
  if (f.stage == 1) return form_fields(f).size() + 2;
  const std::size_t n = matching(f).size();
  return n == 0 ? 4 : std::min(n, kListRows) + 3;
}

std::optional<FormBox> form_box_geometry(AccountsWindow& w, std::size_t columns) {
  if (!w.form || w.view.height < 5 || columns < 32) return std::nullopt;
  FormBox box;
  box.rows = std::min(form_rows_wanted(w), w.view.height - 5);
  if (box.rows < 3) return std::nullopt;
  std::size_t widest = kWidest;
  for (const core::ProviderServiceRow& r : w.form->providers) {
    std::size_t need = styled_width(r.name) + 6;
    if (!r.label.empty()) need += styled_width(r.label) + 2;
    widest = std::max(widest, need);
  }
  box.width = columns - 4 >= 40 ? std::min(columns - 4, widest) : 40;
  box.width = std::min(box.width, columns - 2);
  box.x = (columns - box.width) / 2;
  box.y = (w.view.height - 5 - box.rows) / 2;
  if (w.form->stage == 0) keep_in_view(w);
  return box;
}

void draw_form_box_row(const AccountsWindow& w, const FormBox& box, std::size_t r,
                       const Theme& theme, std::string& out,
                       std::optional<std::size_t>& cursor_column) {
  const AccountForm& f = *w.form;
  const std::string& dim = theme.style(StyleSlot::dim);
  const std::size_t m = box.width;
  const std::size_t inner = m - 4;
  if (r == 0) {
    out += dim + "┌ " + theme.reset + theme.style(StyleSlot::prompt);
    if (theme.colours()) out += "\x1b[1m";
    std::string title(core::translate("A new account"));
    const core::ProviderServiceRow* row = chosen_row(f);
    if (f.account)
      title = std::string(core::translate(f.access_key ? "AccessKey of " : "API address of ")) +
              *f.account;
    else if (f.stage == 1 && row)
      title = std::string(core::translate("A new account — ")) + row->name;
    std::size_t used = 2 + push_fitted(title, m > 6 ? m - 6 : 0, out);
    out += theme.reset + dim + " ";
    ++used;
    while (used + 1 < m) {
      out += "─";
      ++used;
    }
    out += "┐" + theme.reset;
    return;
  }
  if (r + 1 == box.rows) {
    out += dim + "└";
    for (std::size_t i = 2; i < m; ++i) out += "─";
    out += "┘" + theme.reset;
    return;
  }
  out += dim + "│ " + theme.reset;
  std::size_t used = 0;
  if (f.stage == 1) {
    const std::vector<FormField> fields = form_fields(f);
    if (r - 1 < fields.size()) {
      const FormField field = fields[r - 1];
      const bool focused = field == f.focus;
      if (focused)
        out += theme.style(StyleSlot::selected) + theme.style(StyleSlot::prompt);
      else
        out += dim;
      used += push_fitted(focused ? "› " : "  ", inner, out);
      used += push_fitted(field_label(field), inner - used, out);
      out += theme.reset;
      if (focused) out += theme.style(StyleSlot::selected);
      if (field == FormField::Button) {
        out += theme.style(StyleSlot::prompt);
        if (theme.colours()) out += "\x1b[1m";
        used += push_fitted(button_text(f), inner - used, out);
      } else {
        auto [value, hint] = field_value(f, field, inner - used);
        if (hint) out += dim;
        used += push_fitted(value, inner - used, out);
        const bool text = field == FormField::Alias || field == FormField::Key ||
                          field == FormField::BaseUrl || field == FormField::Secret ||
                          field == FormField::AccessKey;
        if (focused && text) cursor_column = 2 + std::min(used, inner);
      }
    }
  } else if (r == 1) {
    out += theme.style(StyleSlot::prompt);
    used += push_fitted("⊙ ", inner, out);
    out += theme.reset;
    if (f.search.empty()) {
      out += dim;
      const std::size_t at = used;
      used += push_fitted(core::translate("type to search"), inner - used, out);
      cursor_column = 2 + at;
    } else {
      out += theme.style(StyleSlot::text);
      used += push_fitted(f.search, inner - used, out);
      cursor_column = 2 + std::min(used, inner);
    }
  } else {
    const std::vector<std::size_t> matches = matching(f);
    const std::size_t p = f.scroll + r - 2;
    if (p < matches.size()) {
      const core::ProviderServiceRow& row = f.providers[matches[p]];
      const bool sel = matches[p] == f.selected;
      if (sel) out += theme.style(StyleSlot::selected);
      used += push_fitted(sel ? "› " : "  ", inner, out);
      used += push_fitted(row.name, inner - used, out);
      out += theme.reset;
      if (sel) out += theme.style(StyleSlot::selected);
      out += dim;
      if (!row.label.empty()) {
        used += push_fitted("  ", inner - used, out);
        used += push_fitted(row.label, inner - used, out);
      }
    } else if (matches.empty() && f.scroll == 0 && r == 2) {
      out += dim;
      used += push_fitted(core::translate("nothing of that name"), inner, out);
    }
  }
  pad(out, used, inner);
  out += theme.reset + dim + " │" + theme.reset;
}

}  // namespace vx::tui
