/*
 * Turns the monitor's bytes into events with a state machine that keeps its state between calls,
 * so a chunk may end at any byte. feed offers a byte to the handler of the current stage, which
 * may refuse it after changing the state, so that one byte can end one part and open the next.
 * Inside a record, constant script tables drive the matching, and complete_record checks the phase
 * before delivering. A lost record stays open until a later record begins or completes, or finish
 * is called; then the tracker moves past it.
 */
#include "stream_parser.h"

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "number_format.h"

namespace quarvel::stream {

namespace detail {

enum class Field : int { None, Value, ScoreRef, Score, Accuracy };

// In the scripts below a Number follows a Literal, because next_step notes its offset while that
// literal's last byte is being read. A script that finishes a record ends in a Literal, because
// complete_record takes the current byte as the record's last.
struct ScriptStep {
  enum class Type { Literal, Number, Hex, Values, Branch };
  Type type;
  std::string_view text = {};  // literal bytes
  std::string_view what = {};  // name for error reports
  int decimals = 0;
  Field field = Field::None;
};

}  // namespace detail

// kind_of casts the variant index straight to RecordKind, so a new record type has to be added to
// both lists at the same place.
static_assert(
    std::variant_size_v<Record> == 5 &&
        std::is_same_v<
            std::variant_alternative_t<static_cast<std::size_t>(RecordKind::IdentityError), Record>,
            IdentityErrorLine>,
    "RecordKind follows the order of the Record alternatives");

namespace {

using detail::Field;
using Type = detail::ScriptStep::Type;
using ScriptStep = detail::ScriptStep;

constexpr ScriptStep kGreeting[] = {
    {Type::Literal, "Hello World !!!\r\n", "the greeting \"Hello World !!!\" CR LF"},
};
constexpr ScriptStep kIdentityError[] = {
    {Type::Literal, "Error: who_am_i not recognized (", "\"Error: who_am_i not recognized (\""},
    {Type::Hex, {}, "the identity byte"},
    {Type::Literal, ")\r\n", "\")\" CR LF ending the identity error line"},
};
constexpr ScriptStep kReference[] = {
    {Type::Literal, "Learning process End. Reference Score is (",
     "\"Learning process End. Reference Score is (\""},
    {Type::Number, {}, "the reference score", kScoreDecimals, Field::ScoreRef},
    {Type::Literal, ")\r\n", "\")\" CR LF ending the reference line"},
};
// Learning and detection records open with the same line, in which the last value too is followed
// by ", " before CR LF. The byte after that line decides the kind: CR leads to kLearningEnd, a
// space to kDetectionEnd.
constexpr ScriptStep kValueLine[] = {
    {Type::Values, {}, "the value line", kValueDecimals, Field::Value},
    {Type::Literal, "\r\n", "CR LF ending the value line"},
    {Type::Branch, {}, "CR LF ending a learning record, or a detection record's score line"},
};
constexpr ScriptStep kLearningEnd[] = {
    {Type::Literal, "\r\n", "the empty line ending a learning record"},
};
constexpr ScriptStep kDetectionEnd[] = {
    {Type::Literal, "    score = ", "\"    score = \""},
    {Type::Number, {}, "the score", kScoreDecimals, Field::Score},
    {Type::Literal, "    accuracy = ", "\"    accuracy = \""},
    {Type::Number, {}, "the accuracy", kAccuracyDecimals, Field::Accuracy},
    {Type::Literal, "\r\n\r\n", "CR LF and the empty line ending a detection record"},
};
constexpr std::string_view kSeparator = ", ";

std::string describe_byte(char byte) {
  switch (byte) {
    case '\r':
      return "CR";
    case '\n':
      return "LF";
    case ' ':
      return "a space";
    default:
      break;
  }
  // Without the cast a byte from 0x80 up could be negative and print with extra leading digits;
  // 0xff gives "byte 0xff".
  const auto code = static_cast<unsigned char>(byte);
  if (code > 0x20 && code < 0x7F) {
    return std::string("\"") + byte + "\"";
  }
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02x", code);
  return text;
}

bool is_lower_hex(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
}

// This one byte selects the script, so a line opening with "i" or "n" is tried as a value line,
// for the sake of "inf" and "nan".
bool starts_record(char byte) {
  return byte == 'H' || byte == 'E' || byte == 'L' || NumberScanner::starts_number(byte);
}

bool is_printable(char byte) {
  return byte >= ' ' && byte <= '~';
}

// A line longer than any a firmware prints for people is taken for damage.
constexpr std::size_t kOtherLineMax = 1024;

// Whether an other line reads as a record's first line with its first byte lost or changed: the
// rest of a greeting, identity error or reference line, or numbers separated by ", " as in a
// value line.
bool reads_as_damaged_record(std::string_view text) {
  constexpr std::string_view kRests[] = {"ello World", "rror: who_am_i", "earning process End"};
  for (const std::string_view rest : kRests) {
    // The first test finds a lost first byte ("ello World"), the second a changed one ("Jello
    // World"). substr(1) would throw on an empty text, but an other line holds at least the byte
    // that opened it.
    if (text.substr(0, rest.size()) == rest || text.substr(1, rest.size()) == rest) {
      return true;
    }
  }
  // An otherwise whole value line has 256 values of at least 5 bytes with their separators, some
  // 1280 bytes, and already exceeds kOtherLineMax; this count finds lines cut shorter. "a, b, c,
  // d" has 3 separators and stays an other line.
  constexpr std::size_t kValueLineSeparators = 4;
  std::size_t separators = 0;
  for (std::size_t at = text.find(kSeparator); at != std::string_view::npos;
       at = text.find(kSeparator, at + kSeparator.size())) {
    ++separators;
  }
  return separators >= kValueLineSeparators;
}

unsigned hex_value(char byte) {
  return byte <= '9' ? static_cast<unsigned>(byte - '0') : static_cast<unsigned>(byte - 'a' + 10);
}

}  // namespace

std::string Violation::describe() const {
  return "byte " + std::to_string(offset) + ", record " + std::to_string(record) + " (" + context +
         "): expected " + expected + ", found " + found;
}

std::string Truncation::describe() const {
  return "stream ends inside record " + std::to_string(record) + " (" + context +
         ") that starts at byte " + std::to_string(offset) + "; next expected " + expected;
}

StreamParser::StreamParser(Start start)
    : tracker_(start == Start::MidStream), speculative_(start == Start::MidStream) {}

std::vector<StreamEvent> StreamParser::feed(std::string_view bytes) {
  feed(bytes, EventSink{});
  return std::exchange(events_, {});
}

void StreamParser::feed(std::string_view bytes, const EventSink& sink) {
  sink_ = sink ? &sink : nullptr;
  for (const char byte : bytes) {
    // A handler that refuses the byte must have changed the state first, or this loop would not
    // end. The "," after "1.00" is refused by the number and taken by the separator on the second
    // offer. offset_ moves only afterwards, so handlers see the offset of the byte at hand.
    while (!step(byte)) {
    }
    previous_ = byte;
    ++offset_;
  }
  sink_ = nullptr;
}

void StreamParser::emit(StreamEvent event) {
  if (sink_) {
    (*sink_)(event);
  } else {
    events_.push_back(std::move(event));
  }
}

// Settling lets phase() include a lost record that no later one has closed; it clears damaged_, so
// a second call does not count it again. An unfinished record on trial is not reported, as it may
// be a mere fragment.
std::optional<Truncation> StreamParser::finish() {
  if (damaged_) {
    settle_damaged_record();
  }
  if (stage_ != Stage::InRecord || speculative_) {
    return std::nullopt;
  }
  return Truncation{record_offset_, records_started_, current_label(), expectation()};
}

bool StreamParser::step(char byte) {
  switch (stage_) {
    case Stage::LineStart:
      return step_line_start(byte);
    case Stage::Skip:
      return step_skip(byte);
    case Stage::InRecord:
      return step_record(byte);
    case Stage::OtherLine:
      return step_other_line(byte);
  }
  return true;
}

bool StreamParser::step_line_start(char byte) {
  if (starts_record(byte)) {
    // A record read on trial is settled with the damaged one once it is known to be whole.
    if (damaged_ && !speculative_) {
      // Counted before the new record begins, so that the new one's label and expectation use the
      // phase after the lost one.
      settle_damaged_record();
    }
    begin_record(byte);
    return false;
  }
  if (resync_) {
    // An empty line or a score line of the damaged record, or more damage: skip the line.
    if (byte == ' ' && damaged_value_record_ && !damaged_kind_) {
      // Of the record lines, only a detection record's score line opens with a space, so it tells
      // what the lost value line belonged to.
      damaged_kind_ = RecordKind::Detection;
    }
    stage_ = Stage::Skip;
    after_cr_ = false;
    return false;
  }
  if (!speculative_ && is_printable(byte)) {
    // Text that starts no record: an other line once it ends whole.
    stage_ = Stage::OtherLine;
    other_offset_ = offset_;
    other_text_.clear();
    other_cr_ = false;
    return false;
  }
  // A byte that starts no record where one must start: that record is lost.
  ++records_started_;
  record_offset_ = offset_;
  kind_.reset();
  value_record_ = false;
  // fail has to run while the stage is still LineStart, which the label, the expectation and
  // damaged_blank_ depend on. It also clears damaged_at_start_, so that flag is set after it.
  fail(byte);
  damaged_at_start_ = damaged_;
  return false;
}

bool StreamParser::step_skip(char byte) {
  if (after_cr_ && byte != '\n') {
    // A CR without its LF: the LF was lost or changed, or a changed byte put a CR mid-line.
    // A byte that can start a record starts the next line, any other took the LF's place.
    // What follows is read as a record only if it turns out whole.
    after_cr_ = false;
    stage_ = Stage::LineStart;
    resync_ = true;
    // A failed trial leaves the damage fields as they were, so one lost LF does not count as two
    // lost records.
    speculative_ = true;
    return !starts_record(byte);
  }
  if (byte == '\n') {
    after_cr_ = false;
    stage_ = Stage::LineStart;
    resync_ = true;
    speculative_ = false;
    return true;
  }
  after_cr_ = byte == '\r';
  if (byte != '\r') {
    // Something other than a line end was lost, so the damage will count as a record when it is
    // settled.
    damaged_blank_ = false;
  }
  return true;
}

// Takes up to 1024 printable bytes and then needs CR LF. A 1025th printable byte, a tab, or a CR
// without its LF turns the line into a damaged record.
bool StreamParser::step_other_line(char byte) {
  if (other_cr_) {
    if (byte != '\n') {
      fail_other_line();
      return false;
    }
    end_other_line();
    return true;
  }
  if (byte == '\r') {
    other_cr_ = true;
    return true;
  }
  if (!is_printable(byte) || other_text_.size() == kOtherLineMax) {
    fail_other_line();
    return false;
  }
  other_text_.push_back(byte);
  return true;
}

void StreamParser::end_other_line() {
  if (reads_as_damaged_record(other_text_)) {
    // This leaves the stage at Skip, which suits a line still going on. Here the LF has been read,
    // so the stage is set again below; otherwise the whole next line would be skipped.
    fail_other_line();
    // As after any damage: the next line is read as a record, and lines that start none skipped.
    stage_ = Stage::LineStart;
    resync_ = true;
    return;
  }
  stage_ = Stage::LineStart;
  emit(OtherLine{other_offset_, offset_ + 1 - other_offset_, std::move(other_text_)});
  other_text_.clear();
}

// No earlier loss can be open here, because after damage resync_ sends such lines to Skip; the
// damage fields can therefore be overwritten.
void StreamParser::fail_other_line() {
  // The line is a record whose first byte went wrong: reported there, as a byte that starts no
  // record would have been, and skipped from where it stands now.
  ++records_started_;
  record_offset_ = other_offset_;
  kind_.reset();
  value_record_ = false;
  emit(Violation{Violation::Kind::Grammar, other_offset_, records_started_, "start of a record",
                 expectation(), describe_byte(other_text_.front())});
  damaged_ = true;
  damaged_at_start_ = true;
  damaged_blank_ = false;
  damaged_kind_.reset();
  damaged_value_record_ = false;
  stage_ = Stage::Skip;
  after_cr_ = other_cr_;
}

void StreamParser::begin_record(char first_byte) {
  ++records_started_;
  record_offset_ = offset_;
  value_record_ = false;
  kind_.reset();
  stage_ = Stage::InRecord;
  resync_ = false;
  switch (first_byte) {
    case 'H':
      kind_ = RecordKind::Greeting;
      run_script(kGreeting);
      break;
    case 'E':
      kind_ = RecordKind::IdentityError;
      run_script(kIdentityError);
      break;
    case 'L':
      kind_ = RecordKind::Reference;
      run_script(kReference);
      break;
    default:
      value_record_ = true;
      run_script(kValueLine);
      break;
  }
}

void StreamParser::run_script(Script script) {
  script_ = script;
  step_index_ = 0;
  literal_pos_ = 0;
  value_index_ = 0;
  in_separator_ = false;
  hex_digits_ = 0;
  if (script_.front().type == Type::Number || script_.front().type == Type::Values) {
    scanner_.reset(script_.front().decimals);
    // The number's first byte is still unread here, so offset_ is its own offset; next_step runs
    // one byte earlier and adds 1.
    number_offset_ = offset_;
  }
}

void StreamParser::next_step() {
  ++step_index_;
  literal_pos_ = 0;
  if (step_index_ == script_.size()) {
    complete_record();
    return;
  }
  const ScriptStep& step = script_[step_index_];
  if (step.type == Type::Number) {
    scanner_.reset(step.decimals);
    number_offset_ = offset_ + 1;  // called on the last byte before the number
  }
}

bool StreamParser::step_record(char byte) {
  const ScriptStep& step = script_[step_index_];
  switch (step.type) {
    case Type::Literal:
      return step_literal(byte, step.text);
    case Type::Number:
      return step_number(byte, step.field, 0);
    case Type::Hex:
      return step_hex(byte);
    case Type::Values:
      return step_values(byte);
    case Type::Branch:
      if (byte == '\r' || byte == ' ') {
        kind_ = byte == '\r' ? RecordKind::Learning : RecordKind::Detection;
        // Changes the script within the same record: record_offset_ and values_ stay, and the byte
        // is refused so that the new script matches it as its first.
        run_script(byte == '\r' ? Script(kLearningEnd) : Script(kDetectionEnd));
      } else {
        fail(byte);
      }
      return false;
  }
  return true;
}

bool StreamParser::step_literal(char byte, std::string_view text) {
  if (byte != text[literal_pos_]) {
    fail(byte);
    return false;
  }
  if (++literal_pos_ == text.size()) {
    next_step();
  }
  return true;
}

bool StreamParser::step_hex(char byte) {
  if (!is_lower_hex(byte)) {
    fail(byte);
    return false;
  }
  // For "a5" this gives 10, then 10 * 16 + 5 = 165. Starting from 0 at the first digit drops the
  // previous record's identity.
  identity_ = (hex_digits_ == 0 ? 0U : identity_ * 16U) + hex_value(byte);
  if (++hex_digits_ == 2) {
    next_step();
  }
  return true;
}

// A number has no end mark, so it is stored on the first byte after it, which is refused and then
// matched by the separator or the next literal.
bool StreamParser::step_number(char byte, Field field, std::size_t index) {
  switch (scanner_.feed(byte)) {
    case NumberScanner::Step::Taken:
      return true;
    case NumberScanner::Step::Complete:  // the byte belongs to what follows the number
      store_number(field, index);
      if (field == Field::Value) {
        in_separator_ = true;
        literal_pos_ = 0;
      } else {
        next_step();
      }
      return false;
    case NumberScanner::Step::Rejected:
      fail(byte);
      return false;
  }
  return false;
}

bool StreamParser::step_values(char byte) {
  if (!in_separator_) {
    return step_number(byte, Field::Value, value_index_);
  }
  if (byte != kSeparator[literal_pos_]) {
    fail(byte);
    return false;
  }
  if (++literal_pos_ < kSeparator.size()) {
    return true;
  }
  in_separator_ = false;
  // The index moves only after the separator, so a failure inside the first separator is still
  // reported as "after value 1 of 256".
  if (++value_index_ == kBins) {
    next_step();
  } else {
    scanner_.reset(kValueDecimals);
    number_offset_ = offset_ + 1;
  }
  return true;
}

void StreamParser::store_number(Field field, std::size_t index) {
  const double value = scanner_.value();
  switch (field) {
    case Field::Value:
      values_[index] = value;
      break;
    case Field::ScoreRef:
    case Field::Score:
      score_ = value;
      break;
    case Field::Accuracy:
      accuracy_ = value;
      // The range is judged only once the whole record is in, so the text and its offset are kept
      // for that report.
      accuracy_text_ = scanner_.text();
      accuracy_offset_ = number_offset_;
      break;
    case Field::None:
      break;
  }
}

void StreamParser::complete_record() {
  // Damage is still open here only if this record was read on trial; otherwise step_line_start has
  // settled it.
  if (damaged_) {
    // If the stray bytes took ordinal 5, this record was counted as 6 and becomes 5 again.
    if (damaged_at_start_) {
      // Stray bytes, then a CR, then this whole record: it is the record they seemed to start.
      --records_started_;
      damaged_ = false;
    } else {
      settle_damaged_record();
    }
  }
  const RecordKind kind = *kind_;
  const RecordPosition position = current_position();
  // Taken before the tracker advances, because label numbers the record as the next one: with 3
  // learned, "learning record 4 of 10".
  const std::string record_label = label(kind);
  stage_ = Stage::LineStart;
  resync_ = false;
  speculative_ = false;
  // An out-of-order record is reported and still delivered. The violation goes out before the
  // tracker advances, so a sink sees the old phase with it and the new phase with the record.
  if (!tracker_.expects(kind)) {
    emit(Violation{Violation::Kind::Order, position.offset, position.ordinal, "whole record",
                   tracker_.expected(), record_label});
  }
  tracker_.advance(kind);
  const Phase& phase = tracker_.phase();
  switch (kind) {
    case RecordKind::Greeting:
      emit(Record{Greeting{position}});
      break;
    case RecordKind::Learning:
      emit(Record{LearningRecord{position, phase.learning_done, values_}});
      break;
    case RecordKind::Reference:
      emit(Record{ReferenceLine{position, score_}});
      break;
    case RecordKind::Detection:
      // The accuracy is limited to 100 and cannot be negative; NaN passes both limits.
      if (accuracy_ < 0.0 || accuracy_ > 100.0) {
        // "101" and "inf" are reported, "-0" is not, since -0.0 < 0.0 is false. The record follows
        // either way.
        emit(Violation{Violation::Kind::Range, accuracy_offset_, position.ordinal, record_label,
                       "an accuracy from 0 to 100 or nan", "\"" + accuracy_text_ + "\""});
      }
      emit(Record{DetectionRecord{position, phase.detection_cycles, values_, score_, accuracy_}});
      break;
    case RecordKind::IdentityError:
      emit(Record{IdentityErrorLine{position, static_cast<std::uint8_t>(identity_)}});
      break;
  }
}

// The callers refuse the byte afterwards, so step_skip sees it next. The label and expectation
// read the stage, script and scanner, so the violation is built before the stage becomes Skip.
void StreamParser::fail(char found) {
  if (speculative_) {
    // Joined mid-way through a line: what was read is a fragment, not a record.
    --records_started_;
  } else {
    emit(Violation{Violation::Kind::Grammar, offset_, records_started_, current_label(),
                   expectation(), describe_byte(found)});
    damaged_ = true;
    damaged_at_start_ = false;
    damaged_blank_ = stage_ == Stage::LineStart && (found == '\r' || found == '\n');
    damaged_kind_ = kind_;
    damaged_value_record_ = value_record_;
  }
  stage_ = Stage::Skip;
  // After a CR the failing byte stands where an LF belongs, and step_skip must judge it as such
  // instead of searching for a later line end.
  after_cr_ = previous_ == '\r' && offset_ > 0;
}

void StreamParser::settle_damaged_record() {
  // Count the lost record as the phase expects it, unless what it showed of itself is another
  // record the phase allows. A changed first byte can mislead; the phase rarely does.
  damaged_ = false;
  if (damaged_blank_) {
    return;  // a stray line end between records is no record
  }
  const RecordKind next = tracker_.likely_next();
  RecordKind kind = next;
  // A learning record whose first digit became "H" shows itself as a greeting; where the phase
  // does not expect a greeting, it counts as the record that was due.
  if (damaged_kind_ && tracker_.expects(*damaged_kind_)) {
    kind = *damaged_kind_;
  } else if (damaged_value_record_ && next != RecordKind::Learning &&
             next != RecordKind::Detection) {
    // A value line was seen, so the loss counts as a value record even when, say, a reference line
    // is due; Learning is taken when nothing told the kind.
    kind = damaged_kind_.value_or(RecordKind::Learning);
  }
  tracker_.advance(kind);
}

// Valid only while the record's last byte is being taken: a greeting at offset 0 ends with offset_
// at 16 and gets length 17.
RecordPosition StreamParser::current_position() const {
  return RecordPosition{record_offset_, offset_ + 1 - record_offset_, records_started_};
}

// The tracker counts finished records, so the one being named is that count plus 1. The number is
// left out when the phase does not expect this kind or the count is unknown after joining.
std::string StreamParser::label(std::optional<RecordKind> kind) const {
  const Phase& phase = tracker_.phase();
  if (!kind) {
    if (!value_record_) {
      return "unknown record";
    }
    const RecordKind next = tracker_.likely_next();
    if (next != RecordKind::Learning && next != RecordKind::Detection) {
      return "value record";
    }
    kind = next;
  }
  switch (*kind) {
    case RecordKind::Greeting:
      return "greeting";
    case RecordKind::Learning:
      if (tracker_.expects(RecordKind::Learning) && phase.learning_done) {
        return "learning record " + std::to_string(*phase.learning_done + 1) + " of " +
               std::to_string(kLearningRecords);
      }
      return "learning record";
    case RecordKind::Reference:
      return "reference line";
    case RecordKind::Detection:
      if (tracker_.expects(RecordKind::Detection)) {
        return "detection record " + std::to_string(phase.detection_cycles + 1);
      }
      return "detection record";
    case RecordKind::IdentityError:
      return "identity error line";
  }
  return "record";
}

std::string StreamParser::current_label() const {
  if (stage_ == Stage::LineStart) {
    return "start of a record";
  }
  return label(kind_);
}

// A current script step exists only inside a record: before the first record the script is empty,
// and after a whole one the index is past its end. Other stages therefore name the ways a record
// can start.
std::string StreamParser::expectation() const {
  if (stage_ != Stage::InRecord) {
    return tracker_.expected() + " (a number, \"Hello\", \"Error\" or \"Learning\")";
  }
  const ScriptStep& step = script_[step_index_];
  const auto quoted = [](char byte) {
    if (byte == '\r') {
      return std::string("CR");
    }
    if (byte == '\n') {
      return std::string("LF");
    }
    if (byte == ' ') {
      return std::string("a space");
    }
    return std::string("\"") + byte + "\"";
  };
  switch (step.type) {
    case Type::Literal:
      return quoted(step.text[literal_pos_]) + " of " + std::string(step.what);
    case Type::Number:
      return scanner_.expected() + " in " + std::string(step.what);
    case Type::Hex:
      return "lowercase hexadecimal digit " + std::to_string(hex_digits_ + 1) + " of 2 of " +
             std::string(step.what);
    case Type::Values:
      if (in_separator_) {
        return quoted(kSeparator[literal_pos_]) + " of \", \" after value " +
               std::to_string(value_index_ + 1) + " of " + std::to_string(kBins);
      }
      return scanner_.expected() + " for value " + std::to_string(value_index_ + 1) + " of " +
             std::to_string(kBins);
    case Type::Branch:
      return std::string(step.what);
  }
  return "more bytes";
}

}  // namespace quarvel::stream
