// Incremental reader of the monitor's report stream: bytes in, typed records and grammar
// violations out, in stream order. Each record is delivered as soon as its last byte arrives.
//
// A violation damages the record it falls in; reading resumes at the next line that starts a
// record (a number, "Hello", "Error", "Learning"), so a lost or changed byte costs one record.
// A line of printable text between records that starts with no record's first byte (a
// firmware's own message) is an other line: reported as such, it is no record and no violation,
// unless it reads as a record with its first byte lost or changed.
// Records are also checked against the monitor's phases (greeting, ten learning records, the
// reference line, detection records; or identity error lines only).
#ifndef QUARVEL_TOOLS_STREAM_STREAM_PARSER_H
#define QUARVEL_TOOLS_STREAM_STREAM_PARSER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "number_scanner.h"
#include "phase.h"
#include "records.h"

namespace quarvel::stream {

namespace detail {
struct ScriptStep;  // one part of a record's byte layout
enum class Field : int;
}  // namespace detail

struct Violation {
  enum class Kind {
    Grammar,  // bytes that no record allows; the record is lost
    Order,    // a whole record where the monitor's phases do not allow it
    Range,    // a value the monitor cannot print (an accuracy outside 0 to 100)
  };
  Kind kind = Kind::Grammar;
  std::uint64_t offset = 0;  // the offending byte, or the first byte of an out-of-order record
  std::uint64_t record = 0;  // ordinal of the record it falls in
  std::string context;       // the record as far as known, e.g. "learning record 3 of 10"
  std::string expected;
  std::string found;

  // "byte 1234, record 5 (learning record 4 of 10): expected ..., found ..."
  std::string describe() const;
};

// The stream ended inside a record.
struct Truncation {
  std::uint64_t offset = 0;  // first byte of the unfinished record
  std::uint64_t record = 0;
  std::string context;
  std::string expected;  // what the next byte should have been

  std::string describe() const;
};

// A whole line between records that is no record, e.g. "ALARM: machine changed".
struct OtherLine {
  std::uint64_t offset = 0;  // its first byte
  std::uint64_t length = 0;  // with its CR LF
  std::string text;          // without its CR LF
};

using StreamEvent = std::variant<Record, Violation, OtherLine>;
using EventSink = std::function<void(const StreamEvent&)>;

class StreamParser {
 public:
  enum class Start {
    AtBeginning,  // the first byte is the first byte the monitor sent
    MidStream,    // joined a running stream: bytes before the first line start are skipped
  };

  explicit StreamParser(Start start = Start::AtBeginning);

  std::vector<StreamEvent> feed(std::string_view bytes);
  // Hands each event to the sink as it is parsed; phase() then tells the phase after it.
  void feed(std::string_view bytes, const EventSink& sink);
  // Ends the stream: a damaged record still open is counted, and an unfinished one reported.
  std::optional<Truncation> finish();

  const Phase& phase() const { return tracker_.phase(); }
  std::uint64_t bytes_read() const { return offset_; }

 private:
  using Field = detail::Field;
  using Script = std::span<const detail::ScriptStep>;

  enum class Stage { LineStart, InRecord, Skip, OtherLine };

  // Returns whether the byte was used; otherwise it is offered again in the new state.
  bool step(char byte);
  bool step_line_start(char byte);
  bool step_skip(char byte);
  bool step_other_line(char byte);
  void end_other_line();
  void fail_other_line();
  bool step_record(char byte);
  bool step_values(char byte);
  bool step_literal(char byte, std::string_view text);
  bool step_hex(char byte);
  bool step_number(char byte, Field field, std::size_t index);

  void begin_record(char first_byte);
  void run_script(Script script);
  void next_step();
  void complete_record();
  void fail(char found);
  void settle_damaged_record();
  void store_number(Field field, std::size_t index);
  void emit(StreamEvent event);

  std::string expectation() const;
  std::string label(std::optional<RecordKind> kind) const;
  std::string current_label() const;
  RecordPosition current_position() const;

  PhaseTracker tracker_;
  const EventSink* sink_ = nullptr;
  std::vector<StreamEvent> events_;  // when feeding without a sink

  Stage stage_ = Stage::LineStart;
  bool resync_ = false;  // at a line start after damage: lines that start no record are skipped
  bool speculative_ = false;  // joined mid-stream and no line end seen yet: failures are silent
  bool damaged_ = false;      // a record is lost and not yet counted
  bool damaged_at_start_ = false;           // ... and failed at its very first byte
  bool damaged_blank_ = false;              // ... and held nothing but CR and LF so far
  std::optional<RecordKind> damaged_kind_;  // what it showed of itself
  bool damaged_value_record_ = false;
  bool after_cr_ = false;  // while skipping: the previous byte was CR
  char previous_ = '\0';
  std::uint64_t offset_ = 0;
  std::uint64_t other_offset_ = 0;  // the other line being read: its first byte, its text
  std::string other_text_;
  bool other_cr_ = false;

  // The record being read.
  std::uint64_t records_started_ = 0;
  std::uint64_t record_offset_ = 0;
  std::optional<RecordKind> kind_;  // known once its first byte (or the branch) tells
  bool value_record_ = false;
  Script script_;
  std::size_t step_index_ = 0;
  std::size_t literal_pos_ = 0;
  std::size_t value_index_ = 0;
  bool in_separator_ = false;
  int hex_digits_ = 0;
  NumberScanner scanner_;
  std::uint64_t number_offset_ = 0;
  Spectrum values_{};
  double score_ = 0.0;
  double accuracy_ = 0.0;
  std::string accuracy_text_;  // as the stream has it, for a report of its range
  std::uint64_t accuracy_offset_ = 0;
  unsigned identity_ = 0;
};

}  // namespace quarvel::stream

#endif  // QUARVEL_TOOLS_STREAM_STREAM_PARSER_H
