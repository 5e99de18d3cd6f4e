#include "core/turn/attach_turns.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "ai/dialects/request.h"
#include "core/agent_session.h"
#include "core/session_books.h"
#include "core/turn/queue.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace vx::core {

namespace {

constexpr std::string_view kBudgetText = "12 MB";

bool is_attachment(const ai::ContentItem& it) {
  return it.kind == ai::ItemKind::Image || it.kind == ai::ItemKind::Document;
}

uint64_t spend(uint64_t budget, uint64_t n) {
  return n > budget ? 0 : budget - n;
}

void restore_attachments(AgentSession& s) {
  uint64_t budget = kRestoreBudget;
  std::vector<std::string> notices;  // newest first
  std::vector<std::string> over;
  for (auto m = s.conversation.history.rbegin(); m != s.conversation.history.rend(); ++m) {
    for (auto it = m->items.rbegin(); it != m->items.rend(); ++it) {
      if (!is_attachment(*it)) continue;
      if (it->data) {
        budget = spend(budget, it->data->size());
        continue;
      }
      std::string reason;
      if (it->hash == 0) {
        reason = "the model did not take it";
      } else if (it->path.empty()) {
        reason = "it came in from stdin";
      } else if (budget < it->size) {
        over.push_back(it->name);
        continue;
      } else {
        auto bytes = reread_attachment(it->path, it->size);
        if (!bytes) {
          reason = std::string(reread_error_text(bytes.error()));
        } else if (fnv1a(*bytes) != it->hash) {
          reason = "the file has changed";
        } else {
          it->data = std::make_shared<const std::string>(std::move(*bytes));
          budget = spend(budget, it->size);
          continue;
        }
      }
      notices.push_back(fmt::format("attachment {} not restored: {}", it->name, reason));
    }
  }
  for (auto n = notices.rbegin(); n != notices.rend(); ++n)
    s.conversation.notices.push_back(std::move(*n));
  if (over.size() == 1)
    s.conversation.notices.push_back(fmt::format(
        "attachment {} not restored: newer attachments have already taken up the limit of {}",
        over.front(), kBudgetText));
  else if (over.size() > 1)
    s.conversation.notices.push_back(fmt::format(
        "{} attachments not restored: newer attachments have already taken up the limit of {}",
        over.size(), kBudgetText));
}

}  // namespace

std::expected<void, std::string> check_attachment_budget(const std::vector<ai::ContentItem>& items,
                                                         const AttachmentLimits& limits) {
  if (auto over = check_attachment_budget(items, limits.per_message, kAttachmentBytesPerMessage))
    return std::unexpected(std::move(*over));
  return {};
}

std::string_view reread_error_text(RereadError e) {
  switch (e) {
    case RereadError::Missing:
      return "there is no such file";
    case RereadError::Changed:
    case RereadError::ChangedSize:
      return "the file has changed";
    case RereadError::Unreadable:
      break;
  }
  return "the file cannot be read";
}

std::expected<std::string, RereadError> reread_attachment(const std::string& path,
                                                          uint64_t recorded_size) {
  auto opened = platform::open_regular_file(path);
  if (!opened)
    return std::unexpected(opened.error() == ENOENT || opened.error() == ENOTDIR
                               ? RereadError::Missing
                               : RereadError::Unreadable);
  const platform::UniqueFd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(RereadError::Unreadable);
  if (static_cast<uint64_t>(st.st_size) != recorded_size)
    return std::unexpected(RereadError::ChangedSize);
  std::string bytes(recorded_size, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(RereadError::Unreadable);
    if (n == 0) return std::unexpected(RereadError::Changed);
    got += static_cast<size_t>(n);
  }
  return bytes;
}

void prepare_attachments(AgentSession& s, ai::Wire wire) {
  if (s.tooling.attachment_files && s.request.restore_pending) {
    s.request.restore_pending = false;
    restore_attachments(s);
  }
  const ai::Wire previous = s.request.turn_wire;
  const bool took_media = s.choice.takes_media;
  s.request.turn_wire = wire;
  // Read at every turn: the model may have changed since the last one, by
  // whichever road, and the catalogue may have learned of it. A model the
  // catalogue does not tell about is taken to take images.
  s.choice.takes_media =
      !s.choice.catalog_query ||
      s.choice.catalog_query->takes_images(s.choice.account, s.choice.model).value_or(true);
  // What is refused depends on the wire and on whether the model takes media
  // at all: while both stay, an older message's refusal was told already. A
  // switch to a model that takes none on the same wire is news for each one.
  const bool told_before = wire == previous && s.choice.takes_media == took_media;
  for (size_t mi = 0; mi < s.conversation.history.size(); ++mi) {
    const bool last_message = mi + 1 == s.conversation.history.size();
    for (ai::ContentItem& it : s.conversation.history[mi].items) {
      if (!is_attachment(it) || !it.data) continue;
      std::optional<std::string> refused =
          check_model_takes_media(s.choice.model, s.choice.takes_media, wire, it.media());
      if (!refused) continue;
      std::string notice =
          fmt::format("{} \xE2\x80\x94 {} was sent as a description", *refused, it.name);
      if (s.tooling.attachment_files) {
        // Kept bytes can be read again; the notice was given when what is
        // refused last changed or when this message was new.
        if (told_before && !last_message) continue;
      } else {
        it.data.reset();
      }
      s.conversation.notices.push_back(std::move(notice));
    }
  }
}

}  // namespace vx::core
