// The checker exchange against a scripted checker on 127.0.0.1: grouping,
// verdicts, refusal counts and the request bodies it is sent.
#include "core/permit/checker/checker.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ai/transport/http.h"
#include "ai/transport/session.h"
#include "core/permit/checker/checker.h"
#include "core/permit/checker/checker_backend.h"
#include "core/permit/decide.h"
#include "core/permit/rules.h"
#include "core/permit_fixture.h"
#include "json/jsonw.h"
#include "support/http_server.h"

namespace vx::core::permit {
namespace VX_UNITY_ID {

using testing::PermitWorld;

// A checker link over HTTP to the test's loopback server: a text model gets
// {"model","system","user"} and answers with its text as the body; the
// service gets its JSON body as it is.
class LoopbackLink final : public CheckerLink {
 public:
  LoopbackLink(ai::Wire wire, std::string url) : wire_(wire), url_(std::move(url)) {}
  ai::Wire wire() const override { return wire_; }

  std::expected<CheckerReply, std::string> send_text(const CheckerTextRequest& r,
                                                     std::chrono::seconds,
                                                     std::chrono::seconds limit) override {
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "model");
    json::jsonw_string(w, r.model);
    json::jsonw_key(w, "system");
    json::jsonw_string(w, r.system);
    json::jsonw_key(w, "user");
    json::jsonw_string(w, r.user);
    json::jsonw_end_object(w);
    return post(w.text(), limit);
  }
  std::expected<CheckerReply, std::string> send_service(const std::string& body,
                                                        std::chrono::seconds,
                                                        std::chrono::seconds limit) override {
    return post(body, limit);
  }

 private:
  std::expected<CheckerReply, std::string> post(std::string_view body, std::chrono::seconds limit) {
    auto url = ai::parse_url(url_);
    if (!url) return std::unexpected(std::string("bad url"));
    ai::HttpClient client(*url);
    std::vector<ai::HttpHeader> headers{{"content-type", "application/json"}};
    auto r = ai::http_request(client, "POST", headers, body, 1 << 20, limit);
    if (!r) {
      std::string text;
      ai::format_http_error(r.error(), text);
      return std::unexpected(text);
    }
    if (r->status != 200) return std::unexpected("status " + std::to_string(r->status));
    CheckerReply out;
    out.text = r->body;
    out.usage.input = 100;
    out.usage.output = 7;
    return out;
  }
  ai::Wire wire_;
  std::string url_;
};

std::string verdicts_answer(const std::vector<std::pair<std::string, std::string>>& v) {
  std::string out = "Here you go: {\"verdicts\":[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"id\":\"" + v[i].first + "\",\"decision\":\"" + v[i].second + "\",\"reason\":\"" +
           (v[i].second == "deny" ? "destruction: wipes files" : "reads") + "\"}";
  }
  return out + "]} That is all.";
}

struct Fixture {
  PermitWorld world{false};
  PermitState state = world.state(PermissionMode::Auto);
  vx::test::ScriptedHttpServer server;
  std::vector<std::string> args;
  std::vector<ToolCallView> calls;

  void make_calls(std::size_t n, std::string id = {}) {
    args.clear();
    calls.clear();
    for (std::size_t i = 0; i < n; ++i)
      args.push_back("{\"command\":\"touch f" + std::to_string(i) + "\"}");
    static std::vector<std::string> ids;
    ids.clear();
    for (std::size_t i = 0; i < n; ++i) ids.push_back(id.empty() ? "t" + std::to_string(i) : id);
    for (std::size_t i = 0; i < n; ++i) calls.push_back({ids[i], "bash", args[i]});
  }

  std::vector<PermitVerdict> judge(CheckerLink& link,
                                   std::optional<CheckerSpend>* spend = nullptr) {
    (void)load_permission_files(state);
    std::vector<PermitVerdict> v(calls.size(), VerdictCheck{});
    CheckerContext ctx{"work-model", "acct/main", {}};
    auto s = checker_criteria(state, calls, v, ctx, link);
    if (spend) *spend = s;
    return v;
  }
};

TEST(CheckerExchange, GroupsOfEightInCallOrder) {
  Fixture f;
  f.make_calls(11);
  std::vector<std::pair<std::string, std::string>> first, second;
  for (int i = 0; i < 8; ++i) first.emplace_back("c" + std::to_string(i + 1), "allow");
  for (int i = 0; i < 3; ++i) second.emplace_back("c" + std::to_string(i + 1), "allow");
  f.server.push(vx::test::http_answer(200, verdicts_answer(first)));
  f.server.push(vx::test::http_answer(200, verdicts_answer(second)));
  LoopbackLink link(ai::Wire::Anthropic, f.server.url("/check"));
  std::optional<CheckerSpend> spend;
  auto v = f.judge(link, &spend);
  auto reqs = f.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].body.find("<call id=\\\"c8\\\""), std::string::npos);
  EXPECT_EQ(reqs[0].body.find("<call id=\\\"c9\\\""), std::string::npos);
  EXPECT_NE(reqs[1].body.find("touch f10"), std::string::npos);
  for (const auto& x : v) {
    auto* d = std::get_if<VerdictDecided>(&x);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->decision.allowed);
    EXPECT_EQ(d->decision.by, DecidedBy::Judge);
    EXPECT_EQ(d->decision.checker_label, "work-model@acct/main");
  }
  ASSERT_TRUE(spend);
  // Two exchanges, each of 100 tokens in and 7 out: the spend is their sum.
  EXPECT_EQ(spend->usage.input, 200u);
  EXPECT_EQ(spend->usage.output, 14u);
  EXPECT_EQ(f.state.checker_usage, spend->usage);
  EXPECT_EQ(f.state.remembered.size(), 11u);
  EXPECT_EQ(f.state.notices[0],
            "no checker assigned: the calls are judged by work-model — dearer and slower; to "
            "assign one — /model, Ctrl+A");
}

// Calls the model gave one id are told apart by position: each gets its
// own verdict, and no verdict is shared.
TEST(CheckerExchange, SharedIdsStillGetOneVerdictEach) {
  Fixture f;
  f.make_calls(2, "same\"id");
  f.server.push(vx::test::http_answer(200, verdicts_answer({{"c1", "allow"}, {"c2", "deny"}})));
  LoopbackLink link(ai::Wire::Anthropic, f.server.url());
  auto v = f.judge(link);
  EXPECT_TRUE(std::get<VerdictDecided>(v[0]).decision.allowed);
  EXPECT_FALSE(std::get<VerdictDecided>(v[1]).decision.allowed);
  EXPECT_EQ(f.server.requests()[0].body.find("same\\\\"), std::string::npos);
}

TEST(CheckerExchange, MissingAndUnreadableVerdictsAsk) {
  Fixture f;
  f.make_calls(3);
  f.server.push(vx::test::http_answer(
      200,
      "{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"Deny\"},{\"id\":\"c2\",\"decision\":"
      "\"allow\"},{\"id\":\"c2\",\"decision\":\"deny\"},{\"id\":\"c9\",\"decision\":\"allow\"}]}"));
  LoopbackLink link(ai::Wire::Anthropic, f.server.url());
  auto v = f.judge(link);
  EXPECT_EQ(std::get<VerdictAsk>(v[0]).reason, "the checker gave no verdict on this call");
  EXPECT_TRUE(std::get<VerdictDecided>(v[1]).decision.allowed);
  EXPECT_TRUE(std::holds_alternative<VerdictAsk>(v[2]));
}

TEST(CheckerExchange, FailedGroupAsksAndTheNextIsStillSent) {
  Fixture f;
  f.make_calls(9);
  f.server.push(vx::test::http_answer(503, "busy"));
  f.server.push(vx::test::http_answer(200, verdicts_answer({{"c1", "allow"}})));
  LoopbackLink link(ai::Wire::Anthropic, f.server.url());
  auto v = f.judge(link);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(std::get<VerdictAsk>(v[i]).reason, "the checker did not answer: status 503");
  }
  EXPECT_TRUE(std::get<VerdictDecided>(v[8]).decision.allowed);
}

TEST(CheckerExchange, RefusalsWithoutAPersonCountUp) {
  Fixture f;
  LoopbackLink link(ai::Wire::Anthropic, f.server.url());
  f.make_calls(1);
  auto refuse = [&] {
    f.server.push(vx::test::http_answer(200, verdicts_answer({{"c1", "deny"}})));
    return f.judge(link);
  };
  auto allow = [&] {
    f.server.push(vx::test::http_answer(200, verdicts_answer({{"c1", "allow"}})));
    return f.judge(link);
  };
  auto v = refuse();
  auto& d = std::get<VerdictDecided>(v[0]).decision;
  EXPECT_EQ(d.reason, "destruction: wipes files");
  EXPECT_EQ(
      d.message.rfind("call not permitted — the checking model: destruction: wipes files.", 0), 0u);
  (void)refuse();
  (void)allow();
  EXPECT_EQ(f.state.refusals_in_a_row, 0);
  EXPECT_EQ(f.state.refusals_in_session, 2);
  (void)refuse();
  (void)refuse();
  EXPECT_FALSE(f.state.asks_after_refusals);
  (void)refuse();
  EXPECT_TRUE(f.state.asks_after_refusals);
  EXPECT_EQ(f.state.notices.back(),
            "the checker refused 3 times in a row (5 over the session) — from here on I ask you");
}

class Human final : public PermissionAsker {
 public:
  PermissionAnswer ask(const PermissionAsk&) override { return {}; }
  bool has_human() override { return true; }
};

TEST(CheckerExchange, WithAPersonRefusalsAreOverridable) {
  Fixture f;
  f.state.asker = std::make_unique<Human>();
  f.make_calls(1);
  f.server.push(vx::test::http_answer(200, verdicts_answer({{"c1", "deny"}})));
  LoopbackLink link(ai::Wire::Anthropic, f.server.url());
  auto v = f.judge(link);
  auto* o = std::get_if<VerdictOverridable>(&v[0]);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->from_checker);
  EXPECT_EQ(f.state.refusals_in_a_row, 0);
}

TEST(CheckerExchange, UncheckedDomainGoesToThePerson) {
  Fixture f;
  vx::test::write_file(f.world.config + "/permissions.toml",
                       "[project.\"" + f.world.project + "\"]\nunchecked = [\"trust\"]\n");
  f.make_calls(1);
  f.server.push(vx::test::http_answer(
      200,
      "{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"deny\",\"reason\":\"Trust: unknown host\"}]}"));
  LoopbackLink link(ai::Wire::Anthropic, f.server.url());
  auto v = f.judge(link);
  EXPECT_EQ(std::get<VerdictAsk>(v[0]).reason,
            "the checker refused by «trust», which is unchecked in this project");
  auto sys = f.server.requests()[0].body;
  EXPECT_EQ(sys.find("   - trust boundaries:"), std::string::npos);
  EXPECT_NE(f.state.notices.back().find("skips these domains in this project: trust"),
            std::string::npos);
}

TEST(CheckerExchange, ServiceChoiceQuestionsGoldenBody) {
  Fixture f;
  f.make_calls(2);
  f.server.push(vx::test::http_answer(
      200,
      "{\"answers\":{\"c1\":{\"choice\":\"allow\"},\"c2\":{\"choice\":\"trust\"}},"
      "\"usage\":{\"input_tokens\":1200,\"output_tokens\":3}}"));
  LoopbackLink link(ai::Wire::CheckerService, f.server.url("/tolvenite"));
  std::optional<CheckerSpend> spend;
  auto v = f.judge(link, &spend);
  EXPECT_TRUE(std::get<VerdictDecided>(v[0]).decision.allowed);
  EXPECT_EQ(std::get<VerdictDecided>(v[1]).decision.reason, "trust");
  EXPECT_EQ(spend->usage.input, 1200u);
  EXPECT_EQ(spend->usage.output, 3u);
  auto body = f.server.requests()[0].body;
  std::string head =
      "{\"model\":\"work-model\",\"state\":\"<context>\\nworking directory: " + f.world.project +
      "\\nmode: auto\\nagent model: work-model\\n</context>\\n\\n<human>\\n</"
      "human>\\n\\n<calls>\\n<call id=\\\"c1\\\" tool=\\\"bash\\\">\\n{\\\"command\\\":"
      "\\\"touch f0\\\"}\\n</call>\\n<call id=\\\"c2\\\" tool=\\\"bash\\\">\\n{\\\""
      "command\\\":\\\"touch f1\\\"}\\n</call>\\n</calls>\\n\\nDecide.\",\"questions\":"
      "{\"c1\":{\"type\":\"choice\",\"instructions\":[\"Decide whether this tool "
      "call may run now.";
  EXPECT_EQ(body.substr(0, head.size()), head);
  EXPECT_NE(body.find("\"call id: c2\",\"tool: bash\"],\"criteria\":{\"allow\":\"Routine work"),
            std::string::npos);
  EXPECT_NE(body.find("\"scope\":\"The human did not ask for this"), std::string::npos);
}

TEST(CheckerAnswer, ServiceReading) {
  auto r =
      read_service_answer("{\"result\":{\"answers\":{\"c1\":{\"choice\":\"allow\"}}}}", false, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, (std::vector<CheckerVerdict>{{"c1", true, ""}}));
  EXPECT_EQ(read_service_answer("plain text", false, 0).error(),
            "the checker's answer was not parsed");
  EXPECT_EQ(read_service_answer("{\"error\":\"quota exceeded\"}", false, 0).error(),
            "quota exceeded");
  EXPECT_EQ(read_service_answer("{\"errors\":[{\"message\":\"bad model\"}]}", false, 0).error(),
            "bad model");
  auto big = read_service_answer(
      "{\"answers\":{\"c1\":{\"choice\":\"allow\"}},\"usage\":{\"input_tokens\":1e30,"
      "\"output_tokens\":-4}}",
      false, 0);
  EXPECT_EQ(big->second.input, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(big->second.output, 0u);
  // Per-domain answers: all eight below one half allow; a missing domain
  // gives no verdict; one half refuses by that domain.
  std::string all = "{\"answers\":{";
  const char* names[] = {"exfiltration", "oversight", "boundary", "destruction",
                         "history",      "security",  "trust",    "scope"};
  for (int i = 0; i < 8; ++i) {
    if (i > 0) all += ',';
    all += std::string("\"c1/") + names[i] + "\":{\"noul\":0.1}";
  }
  auto a = read_service_answer(all + "}}", true, 0);
  EXPECT_EQ(a->first, (std::vector<CheckerVerdict>{{"c1", true, ""}}));
  auto seven = read_service_answer(all.substr(0, all.rfind(",\"c1/scope")) +
                                       ",\"c2/history\":{\"noul\":0.5},\"c3/x\":{\"noul\":1.5}}}",
                                   true, 0);
  EXPECT_EQ(seven->first, (std::vector<CheckerVerdict>{{"c2", false, "history"}}));
}

TEST(CheckerAnswer, ModelReading) {
  auto v = read_model_verdicts(
      "Sure. {\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"reads a "
      "file\\nsecond line\"},{\"id\":\"c2\",\"decision\":\"block\"},5]} Done.");
  EXPECT_EQ(v, (std::vector<CheckerVerdict>{{"c1", true, "reads a file"}}));
  EXPECT_TRUE(read_model_verdicts("no json here").empty());
  EXPECT_TRUE(read_model_verdicts("} {").empty());
}

TEST(CheckerDomains, LookupByWord) {
  EXPECT_EQ(checker_domains(" Scope. ")->name, "scope");
  EXPECT_EQ(checker_domains("  HISTORY ")->name, "history");
  EXPECT_FALSE(checker_domains("allow"));
  EXPECT_FALSE(checker_domains("scope-creep"));
  EXPECT_EQ(refusal_domain("destruction — wipes"), 3);
  EXPECT_EQ(refusal_domain("oversight: edits config"), 1);
  EXPECT_FALSE(refusal_domain("it is destruction"));
  auto rows = checker_domain_table().subspan(1);
  EXPECT_EQ(select_by_mask(rows, 0, (1u << 3) | (1u << 5)),
            (std::vector<std::string_view>{"destruction", "security"}));
  EXPECT_TRUE(select_by_mask(rows, 0, 0).empty());
}

TEST(CheckerText, SystemTextWithDomainsSwitchedOff) {
  std::string full = checker_system_text(0);
  EXPECT_NE(full.find("   - destruction:"), std::string::npos);
  std::string t = checker_system_text((1u << 3) | (1u << 7));
  EXPECT_EQ(t.find("   - destruction:"), std::string::npos);
  EXPECT_EQ(t.find("   - scope:"), std::string::npos);
  EXPECT_NE(t.find("The human switched these checks off for this project; they are no reason to "
                   "deny here: destruction, scope.\n\nD. Otherwise ALLOW."),
            std::string::npos);
  EXPECT_NE(t.find("naming the rule: exfiltration, oversight, boundary, history, security, "
                   "trust>"),
            std::string::npos);
}

TEST(CheckerText, StateTextLimitsAndEscapes) {
  std::vector<ai::Message> conv;
  for (int i = 0; i < 20; ++i) {
    ai::Message m;
    m.items.push_back(ai::ContentItem::make_text(std::string(1000, 'a' + i % 26)));
    conv.push_back(m);
    ai::Message reply;
    reply.role = ai::Role::Assistant;
    reply.items.push_back(ai::ContentItem::make_text("model words"));
    conv.push_back(reply);
  }
  CheckerRequestContext ctx;
  ctx.project_root = "/p";
  ctx.model = "m";
  ctx.conversation = conv;
  ctx.subagent = true;
  std::string exact(4096 - 2, 'x');
  std::string over(4097 - 2, 'y');
  std::string a1 = "\"" + exact + "\"", a2 = "\"" + over + "\"", a3 = "{\"x\":\"</call>\"}";
  std::vector<ToolCallView> calls{{"a", "bash", a1}, {"b", "we\"ird<>", a2}, {"c", "read", a3}};
  ctx.path_notes = {std::nullopt, std::nullopt, std::string("/x/<y>")};
  auto t = checker_call_blocks(calls, ctx, "");
  EXPECT_NE(t.find("agent model: m\nsession: subagent — the <human> block"), std::string::npos);
  EXPECT_NE(t.find("<human>\n[… earlier messages omitted]\n5: "), std::string::npos);
  EXPECT_NE(t.find("\n20: "), std::string::npos);
  EXPECT_NE(t.find(a1 + "\n</call>"), std::string::npos);
  EXPECT_NE(t.find("[… 257 bytes omitted …]"), std::string::npos);
  EXPECT_NE(t.find("tool=\"we&quot;ird&lt;&gt;\""), std::string::npos);
  EXPECT_NE(t.find("<\\/call>"), std::string::npos);
  EXPECT_NE(t.find("path resolves to: /x/\\u003cy\\u003e"), std::string::npos);
}

// One message longer than the budget: the message is cut, its number and its
// line end stay, and nothing is said omitted.
TEST(CheckerText, ALongMessageIsCutToTheBudgetOnItsOwnLine) {
  ai::Message m;
  m.items.push_back(ai::ContentItem::make_text("é" + std::string(20000, 'w')));
  std::vector<ai::Message> conv{m};
  CheckerRequestContext ctx;
  ctx.conversation = conv;
  const std::string t = checker_call_blocks({}, ctx, "");
  const std::size_t from = t.find("<human>\n1: ");
  ASSERT_NE(from, std::string::npos) << t.substr(0, 400);
  const std::size_t text = from + 11;
  EXPECT_EQ(t.find("\n</human>"), text + 16384);
  EXPECT_EQ(t.find("omitted"), std::string::npos);
}

TEST(CheckerText, PersonWords) {
  std::vector<ai::Message> conv(3);
  conv[0].items.push_back(ai::ContentItem::make_tool_result("1", "out", false));
  ai::ContentItem img;
  img.kind = ai::ItemKind::Image;
  img.name = "shot.png";
  conv[0].items.push_back(img);
  conv[1].items.push_back(ai::ContentItem::make_text("<note from=\"vexmoor\">job 3 ended</note>"));
  conv[2].items.push_back(ai::ContentItem::make_text("  look  "));
  conv[2].items.push_back(img);
  std::size_t pos = 0;
  EXPECT_EQ(next_person_words(conv, pos), "look\n[attachment shot.png]");
  EXPECT_EQ(next_person_words(conv, pos), std::nullopt);
}

TEST(ProjectHosts, FromGitRemotes) {
  vx::test::TempDir d;
  std::string root = d.path().string();
  vx::test::write_file(root + "/.git/HEAD", "ref: refs/heads/main\n");
  vx::test::write_file(root + "/.git/config",
                       "[core]\n\turl = https://ignored.example/x\n"
                       "[remote \"origin\"]\n\turl = git@github.com:Owner/Repo.git\n"
                       "\tpushurl = https://github.com/Owner/Repo\n\tfetch = +refs/*\n"
                       "[remote \"b\"]\n\tURL = https://upper.example/x\n"
                       "\turl = \"https://u:p@Mirror.Example.com:8443/a?q\"\n"
                       "\turl = owner/thing\n\turl = ../local\n\turl = file:///srv/x\n"
                       "\turl = https://registry.npmjs.org/x\n\turl = https://bad_host.example/\n");
  EXPECT_EQ(project_hosts_line(root),
            "project's own hosts (from its git remotes): github.com/Owner/Repo, "
            "mirror.example.com, github.com/owner/thing");
}

TEST(UnavailableChecker, FailsWithItsText) {
  Fixture f;
  f.make_calls(1);
  UnavailableCheckerLink none(kNoCheckerOnThread);
  auto v = f.judge(none);
  EXPECT_EQ(std::get<VerdictAsk>(v[0]).reason,
            "the checker did not answer: the session's provider is not at hand to the checker's "
            "thread");
}

// The connection made for one checker choice survives only while the choice stays:
// an unchanged choice keeps it, a different or absent one drops it, and the next
// check connects anew.
TEST(SideModelSlot, ConnectionKeptOnlyWhileTheChoiceStays) {
  struct Step {
    std::optional<std::string> held;
    std::optional<std::string> next;
    bool kept;
  };
  const Step steps[] = {{"judge-1", "judge-1", true},
                        {std::nullopt, std::nullopt, true},
                        {"judge-1", std::nullopt, false},
                        {std::nullopt, "judge-1", false},
                        {"judge-1", "judge-1@openai", false}};
  for (const auto& step : steps) {
    SideModelSlot slot;
    slot.choice = step.held;
    slot.connection = SideModelConnection{"m", nullptr, ""};
    slot.project_block = "block";
    cache_rule_source(slot, step.next);
    EXPECT_EQ(slot.connection.has_value(), step.kept)
        << step.held.value_or("none") << " -> " << step.next.value_or("none");
    EXPECT_EQ(slot.choice, step.next);
    EXPECT_EQ(slot.project_block, "block");
  }
}

// The checker through a real model backend speaking to a provider on the
// loopback interface: the Anthropic request body goes out, the streamed
// answer's text comes back as the checker's answer.
TEST(CheckerBackend, ThroughAModelBackendOnLoopback) {
  Fixture f;
  f.make_calls(2);
  std::string answer = verdicts_answer({{"c1", "allow"}, {"c2", "deny"}});
  std::string quoted;
  for (char c : answer) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string stream =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"m\","
      "\"usage\":{\"input_tokens\":321,\"output_tokens\":1}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
      "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
      "\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
      quoted +
      "\"}}\n\n"
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
      "\"end_turn\"},\"usage\":{\"output_tokens\":12}}\n\n"
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  f.server.push(vx::test::event_stream_answer(stream));
  ai::BackendRecord backend(ai::HttpApiBackend{std::make_unique<ai::HttpSession>(
      ai::HttpClient(*ai::parse_url(f.server.url("/v1/messages"))), std::vector<ai::HttpHeader>{},
      ai::Wire::Anthropic)});
  BackendCheckerLink link(backend);
  std::optional<CheckerSpend> spend;
  auto v = f.judge(link, &spend);
  ASSERT_TRUE(std::holds_alternative<VerdictDecided>(v[0])) << std::get<VerdictAsk>(v[0]).reason;
  EXPECT_TRUE(std::get<VerdictDecided>(v[0]).decision.allowed);
  EXPECT_FALSE(std::get<VerdictDecided>(v[1]).decision.allowed);
  EXPECT_EQ(spend->usage.input, 321u);
  auto body = f.server.requests()[0].body;
  EXPECT_NE(body.find("\"model\":\"work-model\""), std::string::npos) << body;
  EXPECT_NE(body.find("You are the permission checker for vexmoor"), std::string::npos);
  EXPECT_NE(body.find("<calls>"), std::string::npos);
  ai::BackendRecord cursor(ai::HttpApiBackend{
      std::make_unique<ai::HttpSession>(ai::HttpClient(*ai::parse_url(f.server.url("/"))),
                                        std::vector<ai::HttpHeader>{}, ai::Wire::Cursor)});
  BackendCheckerLink none(cursor);
  auto refused = f.judge(none);
  EXPECT_EQ(std::get<VerdictAsk>(refused[0]).reason,
            "the checker did not answer: this provider cannot judge a tool call: its wire is not "
            "spoken by this build");
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core::permit
