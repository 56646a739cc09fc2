/*
 * Takes stream events, raw text lines and the board's state from the threads that read them, and
 * hands them to waiting readers as numbered JSON messages. A publisher draws a number from
 * next_sequence_ under the mutex, changes the stored state, then notifies changed_ once the mutex
 * is free. A reader passes the last number it saw to after(), which sleeps until a higher one
 * exists and returns the kept entries above it, closed by a status. Board state and stream end
 * live only in the status, yet use up a number too, so the same wait notices them.
 */
#include "live_hub.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "record_text.h"

namespace quarvel::view {

// The caller must hold mutex_. One entry goes in and at most one, the oldest, comes out, so a list
// stays within a limit that is the same on each call.
void LiveHub::keep(std::deque<Entry>& list, std::size_t limit, Entry entry) {
  list.push_back(std::move(entry));
  if (list.size() > limit) {
    list.pop_front();
  }
}

void LiveHub::publish(const stream::StreamEvent& event, const stream::Phase& phase) {
  {
    const std::lock_guard lock(mutex_);
    phase_ = phase;
    const std::uint64_t sequence = next_sequence_++;
    if (const auto* violation = std::get_if<stream::Violation>(&event)) {
      ++violation_count_;
      keep(violations_, kViolationsKept, {sequence, json_violation(*violation), std::nullopt});
    } else if (const auto* line = std::get_if<stream::OtherLine>(&event)) {
      ++other_line_count_;
      keep(other_lines_, kOthersKept, {sequence, json_other_line(*line), std::nullopt});
    } else {
      const auto& record = std::get<stream::Record>(event);
      // Counts records published, not retained: neither eviction nor a new greeting lowers it.
      ++records_;
      // The page gets every bin: it shows the mirrored half when asked to.
      Entry entry{sequence, json_record(record, stream::BinRange::WithMirror), record};
      switch (stream::kind_of(record)) {
        case stream::RecordKind::Greeting:
          run_.clear();  // a new run of the board: its learning starts afresh
          detections_.clear();
          run_.push_back(std::move(entry));
          break;
        case stream::RecordKind::Learning:
        case stream::RecordKind::Reference:
          keep(run_, kOthersKept, std::move(entry));
          break;
        case stream::RecordKind::Detection:
          keep(detections_, kDetectionsKept, std::move(entry));
          break;
        case stream::RecordKind::IdentityError:
          keep(others_, kOthersKept, std::move(entry));
          break;
      }
    }
  }
  changed_.notify_all();
}

void LiveHub::publish_line(const TextLine& line) {
  const nlohmann::json object = {
      {"kind", "line"},
      {"offset", line.offset},
      {"length", line.length},
      {"text", line.text},
  };
  // The stream's bytes need not be UTF-8: what is not becomes U+FFFD.
  std::string json = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  {
    const std::lock_guard lock(mutex_);
    // The number is drawn under the lock, whereas the JSON above is built before taking it, so
    // formatting holds up nobody.
    keep(lines_, kLinesKept, {next_sequence_++, std::move(json), std::nullopt});
  }
  changed_.notify_all();
}

// The text must be valid JSON: status_locked() parses it anew for each status, and parse() throws
// on anything else.
void LiveHub::set_board(std::string json) {
  {
    const std::lock_guard lock(mutex_);
    board_ = std::move(json);
    ++next_sequence_;  // wakes the streams so that they send the new status
  }
  changed_.notify_all();
}

void LiveHub::close(const stream::StreamSummary& summary) {
  {
    const std::lock_guard lock(mutex_);
    ended_ = summary.describe();
    ++next_sequence_;  // wakes the streams so that they send the final status
  }
  changed_.notify_all();
}

// The pointers lead into the deques, so they hold only while the caller keeps mutex_ locked.
std::vector<const LiveHub::Entry*> LiveHub::retained() const {
  std::vector<const Entry*> entries;
  for (const auto* list : {&run_, &detections_, &violations_, &others_, &other_lines_, &lines_}) {
    for (const Entry& entry : *list) {
      entries.push_back(&entry);
    }
  }
  // Each list is in order, but their numbers interleave: detections 5 and 7 with violation 6 are
  // gathered as 5, 7, 6 and sorted to 5, 6, 7.
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->sequence < b->sequence; });
  return entries;
}

std::vector<LiveMessage> LiveHub::after(std::uint64_t sequence, std::chrono::milliseconds wait,
                                        const std::atomic<bool>& stop) {
  std::unique_lock lock(mutex_);
  // With next_sequence_ at 8 the newest number is 7: a caller that saw 6 returns at once, one that
  // saw 7 sleeps. A change of `stop` is noticed at the next notification or when `wait` runs out.
  changed_.wait_for(lock, wait, [&] { return next_sequence_ - 1 > sequence || stop; });
  std::vector<LiveMessage> messages;
  if (stop || next_sequence_ - 1 <= sequence) {
    return messages;
  }
  for (const Entry* entry : retained()) {
    // Entries evicted since the caller's last visit are simply skipped, so the numbers it receives
    // may have gaps.
    if (entry->sequence > sequence) {
      messages.push_back({entry->sequence, entry->json});
    }
  }
  // The status closes every batch, numbered as the newest message.
  messages.push_back({next_sequence_ - 1, status_locked()});
  return messages;
}

std::uint64_t LiveHub::last_sequence() const {
  const std::lock_guard lock(mutex_);
  return next_sequence_ - 1;
}

std::string LiveHub::status() const {
  const std::lock_guard lock(mutex_);
  return status_locked();
}

// Expects mutex_ to be held already; after() calls this and not status(), which would lock the
// same non-recursive mutex twice.
std::string LiveHub::status_locked() const {
  nlohmann::json object = {
      {"kind", "status"},
      {"source", source_},
      {"phase", phase_.describe()},
      {"stage", phase_.stage_name()},
      {"cycles", phase_.detection_cycles},
      {"records", records_},
      {"violations", violation_count_},
      {"other_lines", other_line_count_},
      {"ended", ended_.has_value()},
  };
  if (sample_rate_) {
    object["sample_rate"] = *sample_rate_;
  }
  if (phase_.learning_done) {
    object["learning_done"] = *phase_.learning_done;
  }
  if (ended_) {
    object["summary"] = *ended_;
  }
  if (board_) {
    // Parsed so that the board nests as an object, not as a quoted string.
    object["board"] = nlohmann::json::parse(*board_);
  }
  return object.dump();
}

std::vector<stream::Record> LiveHub::records() const {
  const std::lock_guard lock(mutex_);
  std::vector<stream::Record> records;
  for (const Entry* entry : retained()) {
    if (entry->record) {
      records.push_back(*entry->record);
    }
  }
  return records;
}

}  // namespace quarvel::view
