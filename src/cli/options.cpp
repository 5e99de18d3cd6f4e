// The command-line grammar: subcommand words, the login family, and the
// general flags with their checks and combination rules.
#include "cli/options.h"

#include <fmt/format.h>

#include "ai/effort.h"
#include "ai/traits.h"
#include "core/accounts/account.h"
#include "core/lang/lang.h"
#include "core/permit/mode.h"
#include "core/providers/providers.h"
#include "platform/text/strings.h"
#include "platform/text/unicode_space.h"
#include "platform/text/utf8.h"

namespace vx::cli {
namespace {

using Error = std::unexpected<std::string>;

Error err(std::string_view text) {
  return Error(std::string(text));
}

bool valid_utf8(std::string_view s) {
  return platform::utf8_is_valid(s);
}

// A cursor over the arguments with one argument of look-ahead.
struct Args {
  std::span<const std::string> raw;
  size_t pos = 0;
  bool done() const { return pos >= raw.size(); }
  std::string next() { return owned_text(raw[pos++]); }
  const std::string& peek() const { return raw[pos]; }
};

struct Split {
  std::string name;
  std::optional<std::string> inline_value;
};

Split split_flag(const std::string& arg) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos) return {arg, std::nullopt};
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

std::expected<std::string, std::string> take_value(Args& args, const Split& flag) {
  if (flag.inline_value) return *flag.inline_value;
  if (args.done())
    return err(fmt::format(fmt::runtime(core::translate("flag `{}` needs a value")), flag.name));
  return args.next();
}

std::optional<std::string> take_optional_value(Args& args, const Split& flag) {
  if (flag.inline_value) return flag.inline_value;
  if (!args.done() && (args.peek().empty() || args.peek()[0] != '-')) return args.next();
  return std::nullopt;
}

std::expected<void, std::string> check_provider_name(std::string_view name) {
  std::string_view looked = name == "clef" ? std::string_view("cloudflare") : name;
  if (core::find_provider(looked)) return {};
  auto names = core::provider_names_joined(", ");
  return err(fmt::format(fmt::runtime(core::translate("unknown provider `{}`: available are {}")),
                         name, names));
}

std::expected<void, std::string> check_model_flag(const std::string& value) {
  auto choice = core::parse_model_choice(value);
  if (!choice) return Error(choice.error());
  if (choice->account) return check_provider_name(choice->account->provider);
  return {};
}

std::expected<void, std::string> check_provider_flag(const std::string& value) {
  auto address = core::parse_account_address(value);
  if (!address) return Error(address.error());
  return check_provider_name(address->provider);
}

std::expected<uint32_t, std::string> parse_positive_count(const std::string& flag,
                                                          const std::string& value) {
  auto bad = [&] {
    return err(fmt::format(fmt::runtime(core::translate(
                               "{} expects a whole number above zero, and what came was \"{}\"")),
                           flag, value));
  };
  std::string_view v = platform::trim_unicode_space_lenient(value);
  auto n = platform::parse_plus_decimal(v, UINT32_MAX);
  if (!n || *n == 0) return bad();
  return static_cast<uint32_t>(*n);
}

std::expected<CliOptions, std::string> parse_login_family(Args& args, CliOptions opts) {
  LoginArgs& login = opts.login;
  while (!args.done()) {
    std::string arg = args.next();
    Split flag = split_flag(arg);
    bool positional = arg.empty() || arg[0] != '-' || flag.name.size() == 1;
    if (positional) {
      if (login.kind == LoginKind::AuthList) {
        static constexpr std::pair<std::string_view, LoginKind> kWords[] = {
            {"check", LoginKind::AuthCheck},
            {"use", LoginKind::AuthUse},
            {"models", LoginKind::AuthModels},
            {"balance", LoginKind::AuthBalance},
            {"import", LoginKind::AuthImport}};
        bool found = false;
        for (const auto& [word, kind] : kWords)
          if (arg == word) {
            login.kind = kind;
            found = true;
          }
        if (!found)
          return err(fmt::format(fmt::runtime(core::translate(
                                     "`auth` has no `{}` command; there are check, use, models, "
                                     "balance and import")),
                                 arg));
      } else {
        login.account = arg;
      }
      continue;
    }
    const std::string& n = flag.name;
    if (n == "--url" || n == "--key" || n == "--api" || n == "--model") {
      auto value = take_value(args, flag);
      if (!value) return Error(value.error());
      if (n == "--model") {
        std::string trimmed(platform::trim_unicode_space_lenient(*value));
        bool bad = trimmed.empty() || trimmed.find('@') != std::string::npos ||
                   platform::contains_unicode_space_lenient(trimmed);
        if (bad)
          return err(fmt::format(fmt::runtime(core::translate(
                                     "--model expects a model name without `@` or spaces, and what "
                                     "came was \"{}\"")),
                                 trimmed));
        login.model = trimmed;
      } else if (n == "--url") {
        login.url = *value;
      } else if (n == "--key") {
        login.key = *value;
      } else {
        login.api = *value;
      }
    } else if (n == "--all") {
      login.all = true;
    } else if (n == "--paste" || n == "--no-browser") {
      login.paste = true;
    } else if (n == "--no-check") {
      login.no_check = true;
    } else if (n == "--dry-run") {
      login.dry_run = true;
    } else if (n == "--access-key") {
      login.access_key = true;
    } else {
      return err(fmt::format(fmt::runtime(core::translate(
                                 "unknown flag `{}`; the login/logout/auth commands have --key, "
                                 "--model, --url, --api, --all, --paste, --no-check, --dry-run and "
                                 "--access-key")),
                             n));
    }
  }
  bool is_login = login.kind == LoginKind::Login;
  if (login.model && !is_login)
    return err(
        core::translate("--model is a login flag: `vexmoor login provider[/alias] --model NAME`"));
  if ((login.url || login.api) && !is_login)
    return err(core::translate(
        "--url and --api are login flags: `vexmoor login custom[/alias] --url URL --api "
        "openai|anthropic`"));
  if (login.access_key && !is_login)
    return err(core::translate(
        "--access-key is a login flag: `vexmoor login alibaba[/alias] --access-key`"));
  if (login.dry_run && login.kind != LoginKind::AuthImport)
    return err(core::translate(
        "--dry-run is an import flag: `vexmoor auth import [windows|wsl|DIR] --dry-run`"));
  opts.command = CliCommand::Login;
  return opts;
}

std::expected<CliOptions, std::string> parse_general(Args& args, CliOptions opts) {
  bool end_of_options = false;
  std::vector<std::string> words;
  while (!args.done()) {
    std::string arg = args.next();
    if (end_of_options || arg.empty() || arg[0] != '-' || arg == "-") {
      words.push_back(std::move(arg));
      continue;
    }
    Split flag = split_flag(arg);
    const std::string& n = flag.name;
    if (n.size() == 2) {
      if (n == "--")
        end_of_options = true;
      else if (n == "-V")
        opts.command = CliCommand::Version;
      else if (n == "-h")
        opts.command = CliCommand::Help;
      else if (n == "-p")
        opts.command = CliCommand::Print;
      else if (n == "-c")
        opts.continue_last = true;
      else if (n == "-v")
        opts.verbose = true;
      else if (n == "-a") {
        auto value = take_value(args, flag);
        if (!value) return Error(value.error());
        opts.attachments.push_back(std::move(*value));
      } else {
        return err(fmt::format(fmt::runtime(core::translate("unknown flag `{}`; see --help")), n));
      }
      continue;
    }
    // Flags without a value.
    if (n == "--version")
      opts.command = CliCommand::Version;
    else if (n == "--help")
      opts.command = CliCommand::Help;
    else if (n == "--print")
      opts.command = CliCommand::Print;
    else if (n == "--json") {
      opts.json = true;
      opts.command = CliCommand::Print;
    } else if (n == "--rpc")
      opts.command = CliCommand::Rpc;
    else if (n == "--continue")
      opts.continue_last = true;
    else if (n == "--verbose")
      opts.verbose = true;
    else if (n == "--md" || n == "--markdown")
      opts.export_format = ExportFormat::Markdown;
    else if (n == "--html")
      opts.export_format = ExportFormat::Html;
    else if (n == "--yolo")
      opts.permission = 2;
    else if (n == "--inline")
      opts.inline_mode = true;
    else if (n == "--fullscreen")
      opts.inline_mode = false;
    else if (n == "--questions")
      opts.questions = true;
    else if (n == "--no-session")
      opts.no_session = true;
    else if (n == "--startup-trace")
      opts.startup_trace = true;
    else if (n == "--export") {
      opts.command = CliCommand::Export;
      opts.export_id = take_optional_value(args, flag);
    } else if (n == "--resume") {
      opts.resume = take_optional_value(args, flag).value_or("");
    } else {
      // Flags with a value.
      static constexpr std::string_view kValued[] = {
          "--attach", "--replay",     "--url",  "--agent", "--model",      "--provider",
          "--effort", "--permission", "--goal", "--check", "--goal-turns", "--goal-minutes"};
      bool known = false;
      for (auto k : kValued) known = known || n == k;
      if (!known)
        return err(fmt::format(fmt::runtime(core::translate("unknown flag `{}`; see --help")), n));
      auto value = take_value(args, flag);
      if (!value) return Error(value.error());
      std::string& v = *value;
      if (n == "--attach")
        opts.attachments.push_back(v);
      else if (n == "--replay")
        opts.replay = v;
      else if (n == "--url")
        opts.url = v;
      else if (n == "--agent")
        opts.agent = v;
      else if (n == "--model") {
        if (auto ok = check_model_flag(v); !ok) return Error(ok.error());
        opts.model = v;
      } else if (n == "--provider") {
        if (auto ok = check_provider_flag(v); !ok) return Error(ok.error());
        opts.provider = v;
      } else if (n == "--effort") {
        ai::EffortLevel level = ai::parse_effort(v);
        if (level == ai::EffortLevel::None)
          return err(fmt::format(
              fmt::runtime(
                  core::translate("--effort expects off, low, medium, high, xhigh or max, and what "
                                  "came was \"{}\"")),
              v));
        opts.effort = static_cast<uint8_t>(level);
      } else if (n == "--permission") {
        auto mode = core::parse_permission_mode(v);
        if (!mode)
          return err(
              fmt::format(fmt::runtime(core::translate(
                              "--permission expects ask, auto or yolo, and what came was \"{}\"")),
                          v));
        opts.permission = static_cast<uint8_t>(*mode);
      } else if (n == "--goal") {
        opts.goal = v;
        if (opts.command == CliCommand::Interactive) opts.command = CliCommand::Print;
      } else if (n == "--check")
        opts.check = v;
      else {
        auto count = parse_positive_count(n, v);
        if (!count) return Error(count.error());
        (n == "--goal-turns" ? opts.goal_turns : opts.goal_minutes) = *count;
      }
    }
  }

  if (words.size() == 1 && words[0] == "-") {
    opts.command = CliCommand::Print;
  } else if (!words.empty()) {
    bool all_blank = true;
    for (const auto& w : words)
      all_blank = all_blank && platform::trim_unicode_space_lenient(w).empty();
    if (all_blank)
      return err(core::translate(
          "empty prompt: give the request as an argument, or `-p -` (or `-p` alone) to "
          "read it from stdin"));
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) opts.prompt += ' ';
      opts.prompt += words[i];
    }
    if (opts.command == CliCommand::Interactive) opts.command = CliCommand::Print;
  }

  if (!opts.attachments.empty()) {
    if (opts.command == CliCommand::Interactive || opts.command == CliCommand::Export ||
        opts.command == CliCommand::Rpc)
      return err(fmt::format(
          fmt::runtime(
              core::translate("-a/--attach is a flag of the one-shot request: `vexmoor -p -a "
                              "file \"{}\"`; in a session attach the file with the @path token")),
          core::translate("question")));
    size_t stdin_count = 0;
    for (const auto& a : opts.attachments) stdin_count += a == "-";
    if (stdin_count >= 2)
      return err(core::translate("stdin is attached only once, but `-a -` was repeated"));
    if (stdin_count == 1 && platform::trim_unicode_space_lenient(opts.prompt).empty())
      return err(fmt::format(fmt::runtime(core::translate(
                                 "`-a -` reads the attachment from stdin, so the request must come "
                                 "as an argument: `vexmoor -p -a - \"{}\"`")),
                             core::translate("what is in the picture?")));
  }
  if (opts.questions && opts.command != CliCommand::Rpc)
    return err(core::translate(
        "--questions is a flag of `vexmoor --rpc`: the client says it shows the model's "
        "questions to a person; an interactive session asks them anyway"));
  if (opts.resume && opts.resume->empty() && opts.command != CliCommand::Interactive)
    return err(core::translate(
        "`--resume` needs a session name here; bare, it opens the picker only in an "
        "interactive session"));
  return opts;
}

}  // namespace

std::string owned_text(std::string_view bytes) {
  return platform::utf8_lossy(bytes);
}

std::expected<CliOptions, std::string> parse_args(std::span<const std::string> raw) {
  CliOptions opts;
  Args args{raw};
  if (args.done()) return opts;
  const std::string& first = args.peek();
  if (valid_utf8(first)) {
    static constexpr std::pair<std::string_view, CliCommand> kWordCommands[] = {
        {"plugin", CliCommand::Plugin},
        {"memory", CliCommand::Memory},
        {"doctor", CliCommand::Doctor},
        {"tokens", CliCommand::Tokens},
        {"self-install", CliCommand::SelfInstall},
        {"cleanup", CliCommand::Cleanup}};
    for (const auto& [word, command] : kWordCommands) {
      if (first != word) continue;
      args.pos++;
      std::vector<std::string>* list = nullptr;
      switch (command) {
        case CliCommand::Plugin:
          list = &opts.plugin_words;
          break;
        case CliCommand::Memory:
          list = &opts.memory_words;
          break;
        case CliCommand::Doctor:
          list = &opts.doctor_words;
          break;
        case CliCommand::Tokens:
          list = &opts.tokens_words;
          break;
        case CliCommand::SelfInstall:
          list = &opts.self_install_words;
          break;
        default:
          list = &opts.cleanup_words;
          break;
      }
      while (!args.done()) list->push_back(args.next());
      opts.command = command;
      return opts;
    }
    if (first == "login" || first == "logout" || first == "auth") {
      opts.login.kind = first == "login"    ? LoginKind::Login
                        : first == "logout" ? LoginKind::Logout
                                            : LoginKind::AuthList;
      args.pos++;
      return parse_login_family(args, std::move(opts));
    }
  }
  return parse_general(args, std::move(opts));
}

}  // namespace vx::cli
