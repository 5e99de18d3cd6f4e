// The web addresses the person types: found in free text, and handed to the
// session's known addresses from a queued message, a turn's prompt and a
// replaced history, unless the permission state withholds them.
#include "core/turn/web_urls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/permit/state.h"
#include "core/turn/agent.h"
#include "core/turn/conversation_reset.h"
#include "core/turn/queue.h"
#include "support/anthropic_replies.h"

namespace vx::core {
namespace VX_UNITY_ID {

using ai::ContentItem;
using ai::Message;
using Urls = std::vector<std::string>;

TEST(WebUrls, AddressesOfAText) {
  struct Case {
    std::string text;
    Urls urls;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"nothing to see here, http or https", {}},
      {"ftp://a.example mailto:x@b.example file:///etc/passwd ws://c.example", {}},
      {"HTTPS://UPPER.EXAMPLE/ is not taken: the scheme is matched as written", {}},
      {"bare schemes https:// and (http://).", {}},
      {"read https://example.com/a, then (http://x.org/b).",
       {"https://example.com/a", "http://x.org/b"}},
      {"\"https://q.example/1\" <https://q.example/2> `http://q.example/3` 'http://q.example/4'",
       {"https://q.example/1", "https://q.example/2", "http://q.example/3", "http://q.example/4"}},
      {"lines\nhttps://a.example\tand\xC2\xA0https://b.example\xE3\x80\x80x",
       {"https://a.example", "https://b.example"}},
      {"trailing https://a.example/p?q=1;)]},. kept: https://b.example/x!",
       {"https://a.example/p?q=1", "https://b.example/x!"}},
      // One address a word; an https one inside it goes first.
      {"go to http://a.example/?next=https://b.example/c", {"https://b.example/c"}},
      {"see:http://a.example/x,http://b.example/y", {"http://a.example/x,http://b.example/y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Urls got;
    for (std::string_view u : urls_in_text(c.text)) got.emplace_back(u);
    EXPECT_EQ(got, c.urls);
  }
}

// A session on a scripted provider that keeps the addresses it is handed;
// `withheld` marks it a subagent's.
struct Session : test::LoopbackTurn {
  Urls heard;
  explicit Session(bool withheld) {
    s.services.remember_web_url = [this](std::string_view u) { heard.emplace_back(u); };
    s.services.permit = std::make_shared<permit::PermitState>();
    s.services.permit->is_subagent = withheld;
    s.services.queue = std::make_shared<TurnQueue>();
  }
};

TEST(WebUrls, ThePersonsTextsReachTheKnownAddressesUnlessWithheld) {
  for (bool withheld : {false, true}) {
    SCOPED_TRACE(withheld ? "withheld" : "taken");
    Session f(withheld);
    auto unless_withheld = [&](Urls urls) { return withheld ? Urls{} : urls; };

    ContentItem result = ContentItem::make_tool_result("t1", "https://result.example", false);
    f.s.services.queue->texts = {"see https://queued.example/1", "and http://queued.example/2"};
    f.s.conversation.history.push_back({ai::Role::Assistant, {ContentItem::make_text("busy")}});
    ASSERT_TRUE(drain_turn_queue(f.s, nullptr));
    EXPECT_EQ(f.heard, unless_withheld({"https://queued.example/1", "http://queued.example/2"}));

    f.heard.clear();
    f.push(test::anthropic_reply({{"done", "", ""}}));
    ASSERT_TRUE(f.run("fetch https://prompt.example/a").has_value());
    EXPECT_EQ(f.heard, unless_withheld({"https://prompt.example/a"}));

    // Tool results, the model's words and the harness's notes are not the
    // person's text.
    f.heard.clear();
    remember_person_urls(
        f.s,
        {{ai::Role::User, {ContentItem::make_text("start at https://history.example/1")}},
         {ai::Role::Assistant, {ContentItem::make_text("try https://model.example")}},
         {ai::Role::User, {ContentItem::make_text("also https://with-result.example"), result}},
         {ai::Role::User,
          {ContentItem::make_text("then http://history.example/2"),
           ContentItem::make_text(std::string(kShellNotePrefix) +
                                  "curl https://note.example\n</note>")}}});
    EXPECT_EQ(f.heard, unless_withheld({"https://history.example/1", "http://history.example/2"}));
  }
}

TEST(WebUrls, ASessionWithoutTheHookOrWithoutPermitState) {
  AgentSession s;
  remember_urls_in_text(s, "https://a.example");  // no hook: nothing to call
  EXPECT_FALSE(takes_person_urls(s));
  Urls heard;
  s.services.remember_web_url = [&](std::string_view u) { heard.emplace_back(u); };
  EXPECT_TRUE(takes_person_urls(s));
  s.services.queue = std::make_shared<TurnQueue>();
  s.services.queue->texts = {"https://a.example"};
  ASSERT_TRUE(drain_turn_queue(s, nullptr));
  EXPECT_EQ(heard, Urls{"https://a.example"});
}

}  // namespace
}  // namespace vx::core
