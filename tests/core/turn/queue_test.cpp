// What the person queued during a turn entering the history with its
// attachments, the media a model takes, and the conversation's attachment
// limits.
#include "core/turn/queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/agent_session.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

std::string png_bytes(size_t total = 64) {
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x04\0\0\0\x03", 24);
  b.resize(std::max(total, b.size()), '\0');
  return b;
}

struct QueueFixture {
  test::TempDir dir;
  AgentSession s;
  std::vector<TurnEvent> events;
  TurnEventSink sink = [this](const TurnEvent& e) { events.push_back(e); };

  QueueFixture() {
    s.services.queue = std::make_shared<TurnQueue>();
    s.services.queued_attachments = std::make_shared<QueuedAttachments>();
  }
  Attachment image(const std::string& name, size_t bytes = 64) {
    const std::string path = (dir.path() / name).string();
    test::write_file(path, png_bytes(bytes));
    return {name, path, bytes};
  }
  void queue(std::vector<std::string> texts, std::vector<std::vector<Attachment>> entries) {
    s.services.queue->texts = std::move(texts);
    s.services.queued_attachments->entries = std::move(entries);
  }
  std::vector<std::string> steered() const {
    std::vector<std::string> out;
    for (const TurnEvent& e : events)
      if (e.kind == TurnEventKind::Steered) out.push_back(e.text);
    return out;
  }
};

std::vector<ai::ItemKind> kinds(const ai::Message& m) {
  std::vector<ai::ItemKind> out;
  for (const auto& it : m.items) out.push_back(it.kind);
  return out;
}

TEST(TurnQueueTest, QueuedMessagesTakeTheirOwnAttachments) {
  using K = ai::ItemKind;
  QueueFixture f;
  f.s.conversation.history.push_back(
      {ai::Role::Assistant, {ai::ContentItem::make_text("working")}});
  f.queue({"one", "two", "three"}, {{f.image("a.png")}, {f.image("b.png")}});
  ASSERT_TRUE(drain_turn_queue(f.s, f.sink));
  ASSERT_EQ(f.s.conversation.history.size(), 2u);  // a new user message after the model's
  const ai::Message& m = f.s.conversation.history[1];
  EXPECT_EQ(m.role, ai::Role::User);
  EXPECT_EQ(kinds(m), (std::vector<K>{K::Image, K::Text, K::Image, K::Text, K::Text}));
  EXPECT_EQ(m.items[0].name, "a.png");
  EXPECT_EQ(m.items[2].name, "b.png");
  EXPECT_EQ(m.items[4].text, "three");
  EXPECT_EQ(f.steered(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(f.s.services.queue->texts.empty());

  // One text and three entries: two entries wait for the next drain. The
  // last message is the person's now, so the items are appended to it.
  f.queue({"four"}, {{}, {f.image("c.png")}, {}});
  ASSERT_TRUE(drain_turn_queue(f.s, f.sink));
  EXPECT_EQ(f.s.conversation.history.size(), 2u);
  EXPECT_EQ(f.s.conversation.history[1].items.back().text, "four");
  EXPECT_EQ(f.s.services.queued_attachments->entries.size(), 2u);
  EXPECT_FALSE(drain_turn_queue(f.s, f.sink));  // no text queued
}

TEST(TurnQueueTest, BlankTextsMissingFilesAndTheLimitPerMessage) {
  using K = ai::ItemKind;
  QueueFixture f;
  std::vector<Attachment> many;
  for (int i = 0; i < 22; ++i) many.push_back(f.image("i" + std::to_string(i) + ".png"));
  Attachment gone{"gone.png", (f.dir.path() / "gone.png").string(), 64};
  f.queue({"  ", "look", ""}, {{f.image("only.png")}, many, {gone}});
  ASSERT_TRUE(drain_turn_queue(f.s, f.sink));
  const ai::Message& m = f.s.conversation.history[0];
  // The blank message keeps its image and still steers; the second keeps 20
  // images and its text; the third, whose file is gone, keeps nothing.
  ASSERT_EQ(m.items.size(), 22u);
  EXPECT_EQ(m.items[0].kind, K::Image);
  EXPECT_EQ(m.items[20].name, "i19.png");
  EXPECT_EQ(m.items[21].text, "look");
  EXPECT_EQ(f.steered(), (std::vector<std::string>{"  ", "look"}));
  EXPECT_EQ(
      f.s.conversation.notices,
      (std::vector<std::string>{"21 attachments \xE2\x80\x94 over the limit of 20 per message",
                                "gone.png: the file is gone"}));
}

TEST(TurnQueueTest, WhichMediaAModelTakes) {
  using M = ai::MediaKind;
  using W = ai::Wire;
  struct Case {
    bool takes_media;
    W wire;
    M kind;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {true, W::Anthropic, M::Png, std::nullopt},
      {true, W::Anthropic, M::Heic, "m does not take HEIC"},
      {true, W::Responses, M::Pdf, std::nullopt},
      {true, W::Gemini, M::Webp, std::nullopt},
      {true, W::Gemini, M::Gif, "m does not take GIF"},
      {true, W::Cursor, M::Jpeg, "m does not take JPEG"},
      {true, W::Devin, M::Pdf, "m does not take PDF"},
      {true, W::Devin, M::Png, std::nullopt},
      {false, W::Anthropic, M::Png, "m takes no images"},
      {false, W::Anthropic, M::Pdf, "m takes no documents"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_model_takes_media("m", c.takes_media, c.wire, c.kind), c.refusal)
        << static_cast<int>(c.wire) << " " << static_cast<int>(c.kind);
}

ai::ContentItem image_item(std::string name, size_t bytes) {
  ai::ContentItem it;
  it.kind = ai::ItemKind::Image;
  it.name = std::move(name);
  it.data = std::make_shared<const std::string>(bytes, 'x');
  return it;
}

TEST(TurnQueueTest, TheConversationKeepsItsNewestAttachments) {
  AgentSession s;
  for (int i = 0; i < 25; ++i)
    s.conversation.history.push_back({ai::Role::User, {image_item("p" + std::to_string(i), 10)}});
  check_attachment_limits(s);
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(s.conversation.history[i].items[0].data != nullptr, i >= 5) << i;
  ASSERT_EQ(s.conversation.notices.size(), 5u);
  EXPECT_EQ(s.conversation.notices[0],
            "attachment p4 is no longer being sent on: the conversation holds more than 20 "
            "attachments \xE2\x80\x94 from here the model sees a description");

  // 5 + 5 + 3 MiB: the newest two fit within 12 MiB, the oldest does not.
  AgentSession heavy;
  heavy.conversation.history.push_back({ai::Role::User, {image_item("old", 5 << 20)}});
  heavy.conversation.history.push_back(
      {ai::Role::User, {image_item("mid", 5 << 20), image_item("new", 3 << 20)}});
  check_attachment_limits(heavy);
  EXPECT_EQ(heavy.conversation.history[0].items[0].data, nullptr);
  EXPECT_NE(heavy.conversation.history[1].items[0].data, nullptr);
  EXPECT_NE(heavy.conversation.history[1].items[1].data, nullptr);
  EXPECT_EQ(heavy.conversation.notices,
            (std::vector<std::string>{"attachment old is no longer being sent on: the attachments "
                                      "in the conversation weigh more than 12 MB \xE2\x80\x94 "
                                      "from here the model sees a description"}));
}

TEST(TurnQueueTest, TheBudgetOfOneMessage) {
  std::vector<ai::ContentItem> items = {image_item("a", 12582912), image_item("b", 1)};
  EXPECT_EQ(check_attachment_budget(items, 20, 12582912),
            "the attachments together 12582913 B \xE2\x80\x94 over the limit of 12 MB per message");
  items.pop_back();
  EXPECT_EQ(check_attachment_budget(items, 20, 12582912), std::nullopt);
}

}  // namespace
}  // namespace vx::core
