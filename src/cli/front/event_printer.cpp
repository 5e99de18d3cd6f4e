// Print mode's output. Answer text streams through, less the marker lines an
// answer ends with (held as the interface holds them); every JSON line
// reuses one buffer so a long run allocates nothing per event.
#include "cli/front/event_printer.h"

#include <cstdio>

#include "core/event_json.h"
#include "core/lang/lang.h"
#include "core/providers/extra.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"

namespace vx::cli {
namespace {

class StdoutSink final : public PrinterSink {
 public:
  void write(std::string_view bytes) override {
    if (!bytes.empty()) (void)std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
  void flush() override { (void)std::fflush(stdout); }
};

}  // namespace

std::unique_ptr<PrinterSink> stdout_sink() {
  return std::make_unique<StdoutSink>();
}

void CapturingSink::write(std::string_view bytes) {
  inner_.write(bytes);
  platform::append_utf8_lossy(kept_, bytes);
}

EventPrinter::EventPrinter(std::unique_ptr<PrinterSink> sink, bool json, bool strip_controls)
    : sink_(std::move(sink)), json_(json), strip_controls_(strip_controls) {}

EventPrinter::~EventPrinter() {
  end_answer();
}

void EventPrinter::end_answer() {
  if (json_) return;
  shown_.clear();
  tui::release_markers(markers_, shown_);
  print_text(shown_);
}

void EventPrinter::print_text(std::string_view text) {
  // The position is taken from the text as given, before any escaping, so an
  // escaped trailing control still counts as an open line.
  if (!text.empty()) {
    wrote_any_ = true;
    last_byte_ = text.back();
  }
  if (strip_controls_ && !platform::is_terminal_safe(text)) {
    scratch_.clear();
    size_t from = 0;
    while (true) {
      const size_t nl = text.find('\n', from);
      platform::push_terminal_safe(text.substr(from, nl == std::string_view::npos ? nl : nl - from),
                                   scratch_);
      if (nl == std::string_view::npos) break;
      scratch_.push_back('\n');
      from = nl + 1;
    }
    sink_->write(scratch_);
    return;
  }
  sink_->write(text);
}

void EventPrinter::start_line() {
  // The reset also gives back a buffer that grew above 1 MiB for one line.
  json::jsonw_reset(w_);
}

void EventPrinter::end_line() {
  // One write a line: a subagent's relayed question, written from another thread, must not
  // land between a line and its line feed.
  w_.buf += '\n';
  sink_->write(w_.buf);
  // Whoever reads the lines reads them as they come: a parent follows its subagent's steps
  // and tells a working one from a quiet one by them.
  sink_->flush();
}

void EventPrinter::typed_text_line(std::string_view type, std::string_view key,
                                   std::string_view text) {
  start_line();
  json::jsonw_begin_object(w_);
  json::jsonw_key(w_, "type");
  json::jsonw_string(w_, type);
  json::jsonw_key(w_, key);
  json::jsonw_string_lossy(w_, text);
  json::jsonw_end_object(w_);
  end_line();
}

void EventPrinter::print_json_line(const std::function<void(json::JsonWriter&)>& build) {
  start_line();
  build(w_);
  if (!w_.buf.empty()) end_line();
}

void EventPrinter::print_event(const core::TurnEvent& e) {
  if (!json_) {
    if (e.kind != core::TurnEventKind::Text) return;
    shown_.clear();
    tui::hold_markers(markers_, e.text, shown_);
    print_text(shown_);
    return;
  }
  if (e.kind == core::TurnEventKind::Meta || e.kind == core::TurnEventKind::Wait ||
      e.kind == core::TurnEventKind::LogRecord)
    return;
  start_line();
  if (core::encode_event(w_, e) && !w_.buf.empty()) end_line();
}

void EventPrinter::print_note(std::string_view text) {
  if (json_) {
    typed_text_line("note", "text", text);
    return;
  }
  end_answer();
  if (wrote_any_ && last_byte_ != '\n') sink_->write("\n");
  sink_->write("\xC2\xB7 ");
  print_text(text);
  sink_->write("\n");
  wrote_any_ = true;
  last_byte_ = '\n';
}

void EventPrinter::print_error(std::string_view message) {
  // A provider's JSON body is read down to its message on every road.
  const std::string readable = core::readable_provider_error(message);
  if (json_) {
    typed_text_line("error", "message", readable);
  } else {
    end_answer();
    print_text(core::translate_message("error: "));
    print_text(core::translate_message(readable));
    sink_->write("\n");
    wrote_any_ = true;
    last_byte_ = '\n';
  }
  sink_->flush();
}

void EventPrinter::print_goal(const std::function<void(json::JsonWriter&)>& fields,
                              std::string_view line) {
  if (!json_) {
    print_note(line);
    return;
  }
  start_line();
  json::jsonw_begin_object(w_);
  json::jsonw_key(w_, "type");
  json::jsonw_string(w_, "goal");
  fields(w_);
  json::jsonw_end_object(w_);
  end_line();
  sink_->flush();
}

void EventPrinter::print_signature(const core::session::Signature& s) {
  if (!json_) return;
  start_line();
  core::encode_signature_event(w_, s);
  end_line();
  sink_->flush();
}

void EventPrinter::finish() {
  end_answer();
  if (!json_ && wrote_any_ && last_byte_ != '\n') {
    sink_->write("\n");
    last_byte_ = '\n';
  }
  sink_->flush();
}

}  // namespace vx::cli
