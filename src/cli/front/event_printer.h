// The writer of print mode: answer text, notes, errors, goal lines and the
// signature, as plain text or as one JSON object a line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/session/signature.h"
#include "core/turn/event.h"
#include "json/jsonw.h"
#include "tui/transcript/marker_hold.h"

namespace vx::cli {

// Where the printer's bytes go. Writes and flushes may fail; the printer
// ignores that (a closed pipe must not change the run's outcome).
class PrinterSink {
 public:
  virtual ~PrinterSink() = default;
  virtual void write(std::string_view bytes) = 0;
  virtual void flush() = 0;
};

// Standard output through the process's one stdio stream.
std::unique_ptr<PrinterSink> stdout_sink();

// A sink that passes everything on to the one it wraps and keeps a copy of
// what was written, invalid UTF-8 replaced by U+FFFD: for commands run in
// place of a terminal whose caller shows their output afterwards.
class CapturingSink final : public PrinterSink {
 public:
  explicit CapturingSink(PrinterSink& inner) : inner_(inner) {}
  void write(std::string_view bytes) override;
  void flush() override { inner_.flush(); }
  const std::string& kept() const { return kept_; }

 private:
  PrinterSink& inner_;
  std::string kept_;
};

// Not thread-safe: one printer is used by the runner's thread only.
class EventPrinter {
 public:
  // `strip_controls`: escape control characters of answer text (standard
  // output is a terminal).
  EventPrinter(std::unique_ptr<PrinterSink> sink, bool json, bool strip_controls);
  // What the marker watch still holds is written: nothing of the answer is lost.
  ~EventPrinter();
  EventPrinter(const EventPrinter&) = delete;
  EventPrinter& operator=(const EventPrinter&) = delete;

  bool json() const { return json_; }

  void print_text(std::string_view text);
  void print_event(const core::TurnEvent& e);
  void print_note(std::string_view text);
  void print_error(std::string_view message);
  // The goal line: in JSON mode `{"type":"goal",` + the keys `fields` appends
  // + `}`; in text mode `line` as a note.
  void print_goal(const std::function<void(json::JsonWriter&)>& fields, std::string_view line);
  void print_signature(const core::session::Signature& s);
  // Writes a whole JSON line built by `build` (which writes one object).
  void print_json_line(const std::function<void(json::JsonWriter&)>& build);
  // The answer's text ends here (its step ended): what the marker watch held
  // and is no marker line is written.
  void end_answer();
  // Ends an open text line, then flushes.
  void finish();

 private:
  void start_line();
  void end_line();
  // `{"type":type,key:text}` as one line.
  void typed_text_line(std::string_view type, std::string_view key, std::string_view text);

  std::unique_ptr<PrinterSink> sink_;
  json::JsonWriter w_;
  std::string scratch_;
  bool json_;
  bool strip_controls_;
  // Text mode: the marker lines an answer ends with (`ULTRA:`, `GOAL:`,
  // `CHECK:`) are the session's to read, held from the printed answer as the
  // interface holds them from its shown one.
  tui::MarkerHold markers_;
  std::string shown_;
  bool wrote_any_ = false;
  char last_byte_ = 0;
};

}  // namespace vx::cli
