// Splitting and word reading of shell command lines.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/permit/secret.h"
#include "core/permit/shell.h"

namespace vx::core::permit {
namespace VX_UNITY_ID {

using Segs = std::vector<std::string>;

TEST(SplitCommandLine, CutsAtEveryOperator) {
  struct Case {
    std::string line;
    std::optional<Segs> want;
  };
  const Case cases[] = {
      {"a && b || c; d | e & f", Segs{"a", "b", "c", "d", "e", "f"}},
      {"ls 2>&1 >&2", Segs{"ls 2>&1 >&2"}},
      {"make &> log", Segs{"make", "> log"}},
      {"(cd x && ls)", Segs{"cd x", "ls"}},
      {"{ ls; }", Segs{"{ ls", "}"}},
      {"echo \"it's\"", Segs{"echo \"it's\""}},
      {"echo 'open", std::nullopt},
      {"echo $(date", std::nullopt},
      {"echo \"$(rm -rf x)\"", Segs{"rm -rf x", "echo \"$(rm -rf x)\""}},
      {"echo $(ls; pwd) done", Segs{"ls", "pwd", "echo $(ls; pwd) done"}},
      {"echo \"a   b\"", Segs{"echo \"a b\""}},
      {"a\nb", Segs{"a", "b"}},
      {"x `rm -f y` z", Segs{"rm -f y", "x `rm -f y` z"}},
      {"echo `unclosed", std::nullopt},
      {"echo \"unclosed", std::nullopt},
      {"cat <(curl x)", Segs{"cat <", "curl x"}},
      {"a |& b", Segs{"a", "b"}},
      {"echo $( (a) )", Segs{"a", "echo $( (a) )"}},
      {"", Segs{}},
      // A '#' that begins a word comments out the rest of its line, so a
      // quote in the comment opens nothing; elsewhere it is a plain byte.
      {"ls #'\ntouch leak #'", Segs{"ls", "touch leak"}},
      {"ls #\"\ntouch leak #\"", Segs{"ls", "touch leak"}},
      {"ls;#'\nrm x", Segs{"ls", "rm x"}},
      {"ls\t#'\nrm x", Segs{"ls", "rm x"}},
      {"echo $(ls # )\nrm x)", Segs{"ls", "rm x", "echo $(ls # ) rm x)"}},
      {"echo a#b ${#x} $# \\#c '#d' \"#e\"", Segs{"echo a#b ${#x} $# \\#c '#d' \"#e\""}},
      {"echo $(x)#'", std::nullopt},
      {"echo a\\ #'", std::nullopt},
      // Lines after a here-document's operator are its body: they cannot be
      // read as commands (a quote in the body would hide the commands after).
      {"cat <<EOF\n'\nEOF\ntouch leak\n'", std::nullopt},
      {"cat <<-'E'\nx\nE", std::nullopt},
      {"cat <<EOF", Segs{"cat <<EOF"}},
      {"cat <<< x\nls", Segs{"cat <<< x", "ls"}},
      {"echo '<<'\nls", Segs{"echo '<<'", "ls"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_command_line(c.line), c.want) << c.line;
  }
}

TEST(SplitCommandLine, LengthAndDepthAreBounded) {
  EXPECT_TRUE(split_command_line(std::string(kMaxCommandLine, 'a')).has_value());
  EXPECT_FALSE(split_command_line(std::string(kMaxCommandLine + 1, 'a')).has_value());
  std::string deep;
  for (int i = 0; i < kMaxSubstitutionDepth; ++i) deep += "\"$(";
  deep += "x";
  for (int i = 0; i < kMaxSubstitutionDepth; ++i) deep += ")\"";
  EXPECT_TRUE(split_command_line(deep).has_value());
  EXPECT_FALSE(split_command_line("\"$(" + deep + ")\"").has_value());
  std::string hostile;
  while (hostile.size() < 9990) hostile += "\"$(";
  EXPECT_FALSE(split_command_line(hostile).has_value());
}

TEST(ShellWords, QuotesEscapesAndMarks) {
  auto w = shell_words("a\\ b \"c d\" 'e\\f' \"\"");
  EXPECT_EQ(w, (Segs{"a b", "c d", "e\\f", ""}));
  auto m = shell_words_marked("x>y");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(m[0].has_output_mark);
  EXPECT_EQ(m[0].output_mark_at, 1u);
  m = shell_words_marked("\"x>y\"");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_FALSE(m[0].has_output_mark);
  EXPECT_EQ(shell_words("a\tb"), (Segs{"a\tb"}));
  auto t = output_redirect_target(shell_words_marked("2>>log")[0]);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->before, "2");
  EXPECT_EQ(t->target, "log");
}

TEST(ShellWords, DescriptorCopiesAreOnlyDigitsOrDash) {
  EXPECT_TRUE(is_descriptor_copy("&2"));
  EXPECT_TRUE(is_descriptor_copy("&-"));
  EXPECT_TRUE(is_descriptor_copy("&10"));
  EXPECT_FALSE(is_descriptor_copy("&"));
  EXPECT_FALSE(is_descriptor_copy("&/dev/tcp/h/80"));
  EXPECT_FALSE(is_descriptor_copy("&~/.ssh/authorized_keys"));
  EXPECT_FALSE(is_descriptor_copy("&2x"));
}

TEST(StripCommandPrefix, DropsWrapperWords) {
  const char* line = "! { nohup nice -n 5 timeout -s KILL 10 time FOO=1 make }";
  EXPECT_EQ(strip_command_prefix(line, true), "make");
  EXPECT_EQ(strip_command_prefix(line, false), "FOO=1 make");
  EXPECT_EQ(strip_command_prefix("time", true), "time");
  EXPECT_EQ(strip_command_prefix("command -v ls", true), "-v ls");
  // Options with their values apart, in groups and abbreviated; "--" ends them.
  EXPECT_EQ(strip_command_prefix("timeout --signal KILL 5 make", true), "make");
  EXPECT_EQ(strip_command_prefix("timeout --kill 1 -vs TERM 5 make", true), "make");
  EXPECT_EQ(strip_command_prefix("timeout -sKILL --signal=TERM 5 make", true), "make");
  EXPECT_EQ(strip_command_prefix("nice --adjustment 5 make", true), "make");
  EXPECT_EQ(strip_command_prefix("nice -n -- make", true), "make");
  EXPECT_EQ(strip_command_prefix("nice -- -x", true), "-x");
}

TEST(OptionValues, WhereTheyFollow) {
  static constexpr std::string_view kNames[] = {"--label", "--from-file"};
  EXPECT_TRUE(value_follows("-L", "L", kNames));
  EXPECT_TRUE(value_follows("-uL", "L", kNames));
  EXPECT_FALSE(value_follows("-Lx", "L", kNames));
  EXPECT_TRUE(value_follows("--lab", "L", kNames));
  EXPECT_FALSE(value_follows("--label=x", "L", kNames));
  EXPECT_FALSE(value_follows("--labels", "L", kNames));
  EXPECT_FALSE(value_follows("--", "L", kNames));
  EXPECT_FALSE(value_follows("x", "L", kNames));
}

TEST(ShellPredicates, AssignmentsAndExpansions) {
  EXPECT_TRUE(is_assignment_word("FOO=1"));
  EXPECT_TRUE(is_assignment_word("_x="));
  EXPECT_FALSE(is_assignment_word("1X=2"));
  EXPECT_FALSE(is_assignment_word("=x"));
  EXPECT_FALSE(is_assignment_word("a-b=c"));
  EXPECT_FALSE(has_unquoted_expansion("echo '$HOME'"));
  EXPECT_TRUE(has_unquoted_expansion("echo \"$HOME\""));
  EXPECT_TRUE(has_unquoted_expansion("echo a\\ b"));
}

TEST(ShellPieces, SplitAtSeparators) {
  auto p = shell_token_pieces("a=b;c\td");
  EXPECT_EQ(p, (std::vector<std::string_view>{"a", "b", "c", "d"}));
  EXPECT_EQ(word_pieces({"a;b", "(c)", "&&"}), (Segs{"a", "b", "c"}));
}

TEST(UnwrapScriptWrappers, SeesThroughScript) {
  TranscriptPlaces places{"/p", "/tmp"};
  struct Case {
    std::string line;
    bool check;
    Segs want;
    bool changed;
  };
  const Case cases[] = {
      {"script -qc \"rm -rf build\" /dev/null", true, {"rm -rf build"}, true},
      {"script -q -c 'script -c ls' /dev/null", true, {"ls"}, true},
      {"script -cq ls", true, {"script -cq ls"}, false},
      {"script out.txt -c ls", true, {"script out.txt -c ls"}, false},
      {"script -c ls ~/log", true, {"script -c ls ~/log"}, false},
      {"script -c ls ~/log", false, {"ls"}, true},
      {"script -c ls log.txt", true, {"ls"}, true},
      {"script -c ls /tmp/../etc/x", true, {"script -c ls /tmp/../etc/x"}, false},
  };
  for (const auto& c : cases) {
    auto r = unwrap_script_wrappers(places, c.line, c.check);
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(r->segments, c.want) << c.line;
    EXPECT_EQ(r->changed, c.changed) << c.line;
  }
}

TEST(ContainsSecret, TokenForms) {
  const std::string a16(16, 'a');
  struct Case {
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"key sk-ant-" + a16, true},
      {"key sk-ant-" + std::string(15, 'a'), false},
      {"xsk-ant-" + a16, false},
      {"k=\"sk-ant-" + a16, true},
      {"=sk-ant-" + a16, true},
      {"sk-" + std::string(31, 'b'), false},
      {"sk-" + std::string(32, 'b'), true},
      {"AKIA" + std::string(16, 'Q'), true},
      {"ghp_" + std::string(30, 'z'), true},
      {"eyJhbGciOiJ.eyJzdWIi.abcdefghij", true},
      {"eyJhbGciOiJ.eyJzdWIi.abcdefghi", false},
      {"eyJhbGci.eyJzdWIi.abcdefghij", false},
      {"-----BEGIN RSA PRIVATE KEY-----", true},
      {"PRIVATE KEY alone", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_secret(c.text), c.want) << c.text;
}

TEST(ContainsSecret, SecretNamedVariables) {
  ::setenv("VXTEST_SHORT_TOKEN", "elevenbytes", 1);
  ::setenv("VXTEST_LONG_TOKEN", "  twelve-bytes  ", 1);
  ::setenv("VXTEST_LOWER_token", "lowercase-name-value", 1);
  EXPECT_FALSE(contains_secret("x elevenbytes y"));
  EXPECT_TRUE(contains_secret("x twelve-bytes y"));
  EXPECT_FALSE(contains_secret("x lowercase-name-value y"));
  ::unsetenv("VXTEST_SHORT_TOKEN");
  ::unsetenv("VXTEST_LONG_TOKEN");
  ::unsetenv("VXTEST_LOWER_token");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::permit
