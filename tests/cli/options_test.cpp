#include "cli/options.h"

#include <gtest/gtest.h>

#include "core/lang/lang.h"

namespace vx::cli {
namespace VX_UNITY_ID {

std::expected<CliOptions, std::string> parse(std::vector<std::string> args) {
  return parse_args(args);
}


TEST(Options, CommandsAndPrompts) {
  struct Case {
    std::vector<std::string> args;
    CliCommand command;
    std::string prompt;
  };
  const Case cases[] = {
      {{}, CliCommand::Interactive, ""},
      {{"fix", "the", "bug"}, CliCommand::Print, "fix the bug"},
      {{"--rpc", "hello"}, CliCommand::Rpc, "hello"},
      {{"-p"}, CliCommand::Print, ""},
      {{"-p", "-"}, CliCommand::Print, ""},
      {{"-"}, CliCommand::Print, ""},
      {{"--rpc", "-"}, CliCommand::Print, ""},
      {{"-", "-"}, CliCommand::Print, "- -"},
      {{"", "x"}, CliCommand::Print, " x"},
      {{"--", "-p"}, CliCommand::Print, "-p"},
      {{"--rpc", "--json"}, CliCommand::Print, ""},
      {{"--json", "--rpc"}, CliCommand::Rpc, ""},
      {{"--version", "--json"}, CliCommand::Print, ""},
      {{"-V=1"}, CliCommand::Version, ""},
      {{"--help", "--json"}, CliCommand::Print, ""},
      {{"memory", "--help"}, CliCommand::Memory, ""},
      {{"-p", "memory"}, CliCommand::Print, "memory"},
      {{"--model", "--json"}, CliCommand::Interactive, ""},
      {{"--goal", "tests pass"}, CliCommand::Print, ""},
      {{"--export", "--html"}, CliCommand::Export, ""},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    ASSERT_TRUE(r) << ::testing::PrintToString(c.args) << ": " << r.error();
    EXPECT_EQ(r->command, c.command) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r->prompt, c.prompt) << ::testing::PrintToString(c.args);
  }
}

TEST(Options, ValuesAndDefaults) {
  auto d = parse({});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->permission, 3);
  EXPECT_EQ(d->effort, 6);
  EXPECT_EQ(d->export_format, ExportFormat::Markdown);

  auto a = parse({"--model=gpt-5@openai", "-p", "x"});
  auto b = parse({"--model", "gpt-5@openai", "-p", "x"});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a->model, *b->model);

  auto j = parse({"--json=yes", "hi"});
  ASSERT_TRUE(j);
  EXPECT_TRUE(j->json);

  auto m = parse({"memory", "--help"});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->memory_words, std::vector<std::string>{"--help"});

  auto e = parse({"--export", "--html"});
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->export_id);
  EXPECT_EQ(e->export_format, ExportFormat::Html);
  auto e2 = parse({"--export", "abc"});
  ASSERT_TRUE(e2);
  EXPECT_EQ(*e2->export_id, "abc");

  auto t = parse({"--goal-turns", " +12 ", "x"});
  ASSERT_TRUE(t);
  EXPECT_EQ(*t->goal_turns, 12u);

  auto p = parse({"--permission", " yolo ", "x"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->permission, 2);

  auto r = parse({"--resume", "abc", "-p", "go"});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->resume, "abc");
  auto bare = parse({"--resume"});
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare->resume, "");

  EXPECT_TRUE(parse({"--provider", "clef", "x"}));
  EXPECT_TRUE(parse({"--rpc", "--questions"}));
  auto att = parse({"-a", "f.png", "what"});
  ASSERT_TRUE(att);
  EXPECT_EQ(att->attachments.size(), 1u);

  auto use = parse({"auth", "use", "one", "two"});
  ASSERT_TRUE(use);
  EXPECT_EQ(use->login.kind, LoginKind::AuthUse);
  EXPECT_EQ(*use->login.account, "two");
  auto key = parse({"login", "--key", "--all"});
  ASSERT_TRUE(key);
  EXPECT_EQ(*key->login.key, "--all");
  EXPECT_FALSE(key->login.all);
  EXPECT_TRUE(parse({"auth", "import", "windows", "--dry-run"}));
}

TEST(Options, RefusalsAreWholeSentences) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // exact, or a prefix when it ends with "..."
  };
  const Case cases[] = {
      {{"--nope"}, "unknown flag `--nope`; see --help"},
      {{"-x"}, "unknown flag `-x`; see --help"},
      {{"--model"}, "flag `--model` needs a value"},
      {{"--permission", "always"},
       "--permission expects ask, auto or yolo, and what came was \"always\""},
      {{"--effort", "High"},
       "--effort expects off, low, medium, high, xhigh or max, and what came was \"High\""},
      {{"--goal-turns", "0"},
       "--goal-turns expects a whole number above zero, and what came was \"0\""},
      {{"--goal-turns", "-3"},
       "--goal-turns expects a whole number above zero, and what came was \"-3\""},
      {{"--goal-minutes", "4294967296"},
       "--goal-minutes expects a whole number above zero, and what came was \"4294967296\""},
      {{"--model", "x@nosuch"},
       "unknown provider `nosuch`: available are deepseek, perplexity, ..."},
      {{""},
       "empty prompt: give the request as an argument, or `-p -` (or `-p` alone) to read it from "
       "stdin"},
      {{"  "}, "empty prompt: ..."},
      {{"-a", "f.png"}, "-a/--attach is a flag of the one-shot request: ..."},
      {{"-p", "-a", "-"}, "`-a -` reads the attachment from stdin, ..."},
      {{"-a", "-", "-a", "-", "hi"}, "stdin is attached only once, but `-a -` was repeated"},
      {{"-p", "--questions", "x"}, "--questions is a flag of `vexmoor --rpc`: ..."},
      {{"--resume", "--json"}, "`--resume` needs a session name here; ..."},
      {{"auth", "nope"},
       "`auth` has no `nope` command; there are check, use, models, balance and import"},
      {{"auth", "use", "--model", "m"}, "--model is a login flag: ..."},
      {{"logout", "--dry-run"}, "--dry-run is an import flag: ..."},
      {{"login", "--help"}, "unknown flag `--help`; the login/logout/auth commands have ..."},
      {{"login", "--model", "a b"},
       "--model expects a model name without `@` or spaces, and what came was \"a b\""},
      {{"login", "--key"}, "flag `--key` needs a value"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    ASSERT_FALSE(r) << ::testing::PrintToString(c.args);
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3)))
          << ::testing::PrintToString(c.args) << " gave " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << ::testing::PrintToString(c.args);
    }
  }
}

TEST(Options, RefusalsFollowTheInterfaceLanguage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--nope"}, "неизвестный флаг `--nope`; см. --help"},
      {{"--model"}, "флагу `--model` нужно значение"},
      {{"--goal-turns", "0"}, "--goal-turns ожидает целое число больше нуля, а получено \"0\""},
      {{"-a", "f.png"},
       "-a/--attach — флаг разового запроса: `vexmoor -p -a file \"вопрос\"`; в сессии файл "
       "прикрепляется токеном @путь"},
      {{"-p", "-a", "-"},
       "`-a -` читает вложение из stdin, поэтому запрос должен идти аргументом: `vexmoor -p -a - "
       "\"что на картинке?\"`"},
      {{"login", "--help"},
       "неизвестный флаг `--help`; у команд login/logout/auth есть --key, --model, --url, --api, "
       "--all, --paste, --no-check, --dry-run и --access-key"},
  };
  core::set_interface_language(core::Language::Russian);
  for (const Case& c : cases) {
    auto r = parse(c.args);
    EXPECT_EQ(r ? std::string("accepted") : r.error(), c.error);
  }
  core::set_interface_language(core::Language::English);
}

TEST(Options, InvalidUtf8BecomesReplacementCharacter) {
  auto r = parse({"-p", std::string("a\xFF"
                                    "b")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->prompt,
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace vx::cli
