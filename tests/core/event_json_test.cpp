#include "core/event_json.h"

#include <gtest/gtest.h>

#include <memory>

namespace vx::core {

TEST(EventJson, ToolArgumentsStayOnOneLine) {
  struct Case {
    const char* args;
    const char* member;
  };
  const Case cases[] = {
      {"{\"path\":\"a\"}", "\"args\":{\"path\":\"a\"}"},
      {" {\"a\": 1} ", "\"args\": {\"a\": 1} "},
      {"{\n  \"command\": \"ls\",\n  \"n\": 2\n}", "\"args\":{\"command\":\"ls\",\"n\":2}"},
      {"{\"a\":1", "\"args\":\"{\\\"a\\\":1\""},
      {"not json\nat all", "\"args\":\"not json\\nat all\""},
      {"{\"a\":1} more", "\"args\":\"{\\\"a\\\":1} more\""},
  };
  for (const auto& c : cases) {
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    write_args_member(w, c.args);
    json::jsonw_end_object(w);
    EXPECT_EQ(w.buf.find('\n'), std::string::npos) << c.args;
    EXPECT_NE(w.buf.find(c.member), std::string::npos) << w.buf;
  }
}

TEST(EventJson, EachKindAsOneLine) {
  auto event = [](TurnEventKind k) {
    TurnEvent e;
    e.kind = k;
    return e;
  };
  TurnEvent failed = event(TurnEventKind::ToolDone);
  failed.id = "c1";
  failed.name = "bash";
  failed.failed = true;
  failed.text = "exit status 1";
  TurnEvent priced = failed;
  priced.failed = false;
  priced.text.clear();
  priced.cost = 7;
  priced.cost_partial = true;

  ai::Usage searched;
  searched.input = 10;
  searched.output = 2;
  searched.thinking = 5;
  searched.web_search_requests = 2;
  TurnEvent step = TurnEvent::step_end(ai::StopReason::None, searched);
  TurnEvent ended = TurnEvent::step_end(ai::StopReason::EndTurn, {});

  TurnEvent budget = event(TurnEventKind::Budget);
  budget.budget.requests_remaining = 9;
  budget.budget.tokens_limit = 1000;
  TurnEvent reset_in = budget;
  reset_in.budget.reset_kind = ai::ResetKind::After;
  reset_in.budget.reset_after_seconds = 30;
  reset_in.budget.window_based = true;
  reset_in.budget.window_seconds = 18000;

  TurnEvent permission = event(TurnEventKind::Permission);
  permission.id = "c2";
  permission.name = "bash";
  permission.text = "rm -rf build";
  permission.failed = true;
  permission.decided_by = "checker";
  permission.wait_ms = 12;
  permission.reason = "too broad";
  permission.checker = "m@a";

  TurnEvent nested = event(TurnEventKind::Nested);
  nested.id = "task1";
  nested.inner = std::make_shared<TurnEvent>(TurnEvent::notice(TurnEventKind::Text, "hi"));
  TurnEvent nested_quiet = nested;
  nested_quiet.inner = std::make_shared<TurnEvent>(event(TurnEventKind::Wait));

  TurnEvent todo = TurnEvent::notice(TurnEventKind::Todo, "[\n {\"id\": 1}\n]");

  struct Case {
    TurnEvent e;
    std::string line;  // empty: nothing written
  };
  const Case cases[] = {
      {failed,
       R"({"type":"tool_done","id":"c1","name":"bash","is_error":true,"reason":"exit status 1"})"},
      {priced,
       R"({"type":"tool_done","id":"c1","name":"bash","is_error":false,"cost":7,"cost_partial":true})"},
      {step,
       R"({"type":"step_end","stop":null,"usage":{"input":10,"output":2,"cache_read":0,"cache_write":0,"web_search_requests":2,"cost_partial":true}})"},
      {ended,
       R"({"type":"step_end","stop":"end_turn","usage":{"input":0,"output":0,"cache_read":0,"cache_write":0}})"},
      {budget, R"({"type":"budget","requests_left":9,"tokens_limit":1000})"},
      {reset_in,
       R"({"type":"budget","requests_left":9,"tokens_limit":1000,"reset_in":30,"window":18000})"},
      {permission,
       R"({"type":"permission","id":"c2","name":"bash","summary":"rm -rf build","decision":"deny","by":"checker","took_ms":12,"reason":"too broad","checker":"m@a"})"},
      {nested, R"({"type":"nested","id":"task1","inner":{"type":"text","text":"hi"}})"},
      {nested_quiet, R"({"type":"nested","id":"task1","inner":null})"},
      {todo, R"({"type":"todo","items":[{"id":1}]})"},
      {event(TurnEventKind::Wait), ""},
      {event(TurnEventKind::FoldStart), ""},
  };
  for (const Case& c : cases) {
    json::JsonWriter w;
    bool wrote = encode_event(w, c.e);
    EXPECT_EQ(wrote, !c.line.empty()) << c.line;
    EXPECT_EQ(w.buf, c.line);
  }
}

TEST(EventJson, AttachmentLines) {
  ai::ContentItem image;
  image.kind = ai::ItemKind::Image;
  image.flag = static_cast<uint8_t>(ai::MediaKind::Png);
  image.name = "a.png";
  image.size = 10;
  image.width = 4;
  image.height = 3;
  ai::ContentItem doc;
  doc.kind = ai::ItemKind::Document;
  doc.flag = static_cast<uint8_t>(ai::MediaKind::Pdf);
  doc.name = "b.pdf";
  doc.size = 20;
  doc.path = "docs/b.pdf";
  struct Case {
    ai::ContentItem item;
    std::string line;
  };
  const Case cases[] = {
      {image,
       R"({"type":"attachment","name":"a.png","media":"image/png","size":10,"width":4,"height":3})"},
      {doc,
       R"({"type":"attachment","name":"b.pdf","media":"application/pdf","size":20,"path":"docs/b.pdf"})"},
      {ai::ContentItem::make_text("x"), ""},
  };
  for (const Case& c : cases) {
    json::JsonWriter w;
    EXPECT_EQ(encode_attachment_event(w, c.item), !c.line.empty());
    EXPECT_EQ(w.buf, c.line);
  }
}

TEST(EventJson, StopWordsReadBack) {
  EXPECT_EQ(stop_reason_from_word(""), ai::StopReason::None);
  EXPECT_EQ(stop_reason_from_word("blocked"), ai::StopReason::Blocked);
  EXPECT_EQ(stop_reason_from_word("cancelled"), ai::StopReason::Cancelled);
  EXPECT_EQ(stop_reason_from_word("tool_use"), ai::StopReason::ToolUse);
  EXPECT_EQ(stop_reason_from_word("whatever"), ai::StopReason::Other);
}

}  // namespace vx::core
