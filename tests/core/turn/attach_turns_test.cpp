// Attachments across turns: the per-message budget, the bytes of a resumed
// session read back from real files within 12 MB, and what the model takes.
#include "core/turn/attach_turns.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/agent_session.h"
#include "core/session_books.h"
#include "support/temp_home.h"

namespace vx::core {
namespace VX_UNITY_ID {

ai::ContentItem image(std::string name, std::string path, const std::string& bytes,
                      ai::MediaKind kind = ai::MediaKind::Png) {
  ai::ContentItem it;
  it.kind = ai::ItemKind::Image;
  it.flag = static_cast<uint8_t>(kind);
  it.name = std::move(name);
  it.path = std::move(path);
  it.size = bytes.size();
  it.hash = fnv1a(bytes);
  return it;
}

ai::Message user_with(std::vector<ai::ContentItem> items) {
  return ai::Message{ai::Role::User, std::move(items)};
}

struct Files {
  test::TempDir dir;
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

// Every road's message is held to the count and the bytes in the same words.
TEST(AttachTurnsTest, ABudgetOfCountAndBytesPerMessage) {
  AttachmentLimits limits;
  auto attached = [](std::string name, std::size_t bytes) {
    ai::ContentItem it;
    it.kind = ai::ItemKind::Image;
    it.name = std::move(name);
    it.size = bytes;
    it.data = std::make_shared<std::string>(bytes, 'x');
    return it;
  };
  std::vector<ai::ContentItem> items;
  for (size_t i = 0; i < 20; ++i) items.push_back(attached("a" + std::to_string(i) + ".png", 8));
  EXPECT_TRUE(check_attachment_budget(items, limits).has_value());
  items.push_back(attached("last.png", 8));
  EXPECT_EQ(check_attachment_budget(items, limits).error(),
            "21 attachments \xE2\x80\x94 over the limit of 20 per message");
  std::vector<ai::ContentItem> heavy{attached("a.pdf", kAttachmentBytesPerMessage / 2 + 1),
                                     attached("big.pdf", kAttachmentBytesPerMessage / 2 + 1)};
  EXPECT_TRUE(
      check_attachment_budget(heavy, limits).error().starts_with("the attachments together "))
      << check_attachment_budget(heavy, limits).error();
}

TEST(AttachTurnsTest, AResumeReadsTheNewestAttachmentsBackWithinTheBudget) {
  Files f;
  const std::string five(5 << 20, 'p');
  AgentSession s;
  s.tooling.attachment_files = true;
  s.request.restore_pending = true;
  const std::string changed = f.write("changed.png", "new bytes");
  s.conversation.history = {
      user_with({image("changed.png", changed, "old bytes!")}),
      user_with({image("stdin.png", "", "x"), image("missing.png", f.dir.path() / "nope", "y")}),
      user_with({image("one.png", f.write("one.png", five), five)}),
      user_with({image("two.png", f.write("two.png", five), five),
                 image("three.png", f.write("three.png", five), five)}),
  };
  prepare_attachments(s, ai::Wire::Anthropic);

  EXPECT_FALSE(s.request.restore_pending);
  EXPECT_TRUE(s.conversation.history[3].items[0].data && s.conversation.history[3].items[1].data);
  EXPECT_FALSE(s.conversation.history[2].items[0].data);
  EXPECT_FALSE(s.conversation.history[0].items[0].data);
  EXPECT_EQ(s.conversation.notices,
            (std::vector<std::string>{
                "attachment changed.png not restored: the file has changed",
                "attachment stdin.png not restored: it came in from stdin",
                "attachment missing.png not restored: there is no such file",
                "attachment one.png not restored: newer attachments have already taken up the "
                "limit of 12 MB",
            }));

  // Only once after a resume.
  s.conversation.notices.clear();
  s.conversation.history[2].items[0].data.reset();
  prepare_attachments(s, ai::Wire::Anthropic);
  EXPECT_TRUE(s.conversation.notices.empty());
}

TEST(AttachTurnsTest, WhatTheModelDoesNotTakeGoesAsADescription) {
  auto loaded = [](std::string name, ai::MediaKind kind) {
    ai::ContentItem it = image(std::move(name), "/p/" + name, "b", kind);
    it.data = std::make_shared<const std::string>("b");
    return it;
  };
  // Without kept files the bytes go and the person is told once.
  AgentSession s;
  s.choice.model = "m";
  s.conversation.history = {user_with({loaded("a.heic", ai::MediaKind::Heic)}),
                            user_with({loaded("b.png", ai::MediaKind::Png)})};
  prepare_attachments(s, ai::Wire::Anthropic);
  ASSERT_EQ(s.conversation.notices.size(), 1u);
  EXPECT_TRUE(s.conversation.notices[0].starts_with("m does not take "))
      << s.conversation.notices[0];
  EXPECT_TRUE(
      s.conversation.notices[0].ends_with(" \xE2\x80\x94 a.heic was sent as a description"));
  EXPECT_FALSE(s.conversation.history[0].items[0].data);
  EXPECT_TRUE(s.conversation.history[1].items[0].data);
  prepare_attachments(s, ai::Wire::Anthropic);
  EXPECT_EQ(s.conversation.notices.size(), 1u);

  // With kept files the bytes stay; on the same wire only the newest message
  // is told about again.
  AgentSession kept;
  kept.choice.model = "g";
  kept.tooling.attachment_files = true;
  kept.conversation.history = {user_with({loaded("old.gif", ai::MediaKind::Gif)}),
                               user_with({loaded("new.gif", ai::MediaKind::Gif)})};
  prepare_attachments(kept, ai::Wire::Gemini);  // the wire changed: both
  EXPECT_EQ(kept.conversation.notices.size(), 2u);
  prepare_attachments(kept, ai::Wire::Gemini);
  ASSERT_EQ(kept.conversation.notices.size(), 3u);
  EXPECT_NE(kept.conversation.notices[2].find("new.gif"), std::string::npos);
  EXPECT_TRUE(kept.conversation.history[0].items[0].data);
}

// The catalogue of these tests: a model whose name begins with "blind" takes no images.
struct SightByName final : CatalogQuery {
  std::optional<ModelCatalogInfo> model_info(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  std::string service_tier(std::string_view, std::string_view, std::string_view) const override {
    return {};
  }
  std::optional<bool> takes_images(std::string_view, std::string_view model) const override {
    return !model.starts_with("blind");
  }
};

TEST(AttachTurnsTest, AModelThatTakesNoImagesIsToldOfTheOlderOnesOnTheSameWire) {
  // One session through the roads that change its model: a resume starts on
  // a blind model, the person switches to one that sees and back again.
  AgentSession s;
  s.choice.catalog_query = std::make_shared<SightByName>();
  s.tooling.attachment_files = true;
  ai::ContentItem shot = image("shot.png", "/p/shot.png", "b");
  shot.data = std::make_shared<const std::string>("b");
  s.conversation.history = {user_with({shot}),
                            ai::Message{ai::Role::Assistant, {ai::ContentItem::make_text("ok")}},
                            user_with({ai::ContentItem::make_text("again")})};
  struct Turn {
    const char* model;
    size_t notices_after;  // all notices so far
  };
  const Turn turns[] = {
      {"blind-1", 1},  // the first turn after the resume: told
      {"blind-1", 1},  // the same model again: not told twice
      {"sees-1", 1},   // a model that takes it: nothing to tell
      {"blind-2", 2},  // blind again on the same wire: told again
      {"blind-3", 2},  // another blind one refuses the same: told already
  };
  for (const Turn& t : turns) {
    s.choice.model = t.model;
    prepare_attachments(s, ai::Wire::Anthropic);
    ASSERT_EQ(s.conversation.notices.size(), t.notices_after) << t.model;
  }
  EXPECT_EQ(s.conversation.notices[1],
            "blind-2 takes no images \xE2\x80\x94 shot.png was sent as a description");
  EXPECT_TRUE(s.conversation.history[0].items[0].data);
}

}  // namespace VX_UNITY_ID
}  // namespace vx::core
