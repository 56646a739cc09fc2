// What the dashboard shows, shared between the threads that read the stream and the board's log
// and the server's threads: the retained records, violations and lines of the stream's text as
// JSON messages, numbered in the order they came, and the current status (with the board's
// state when its log is followed). A browser that connects later first gets everything retained.
#ifndef QUARVEL_TOOLS_VIEW_LIVE_LIVE_HUB_H
#define QUARVEL_TOOLS_VIEW_LIVE_LIVE_HUB_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "line_splitter.h"
#include "stream_summary.h"

namespace quarvel::view {

struct LiveMessage {
  std::uint64_t sequence = 0;
  std::string json;
};

class LiveHub {
 public:
  // A run of the board keeps its learning records and reference line; of the endless detection
  // records and the violations only the latest are kept.
  static constexpr std::size_t kDetectionsKept = 2000;
  static constexpr std::size_t kViolationsKept = 200;
  static constexpr std::size_t kOthersKept = 200;
  static constexpr std::size_t kLinesKept = 500;

  // `sample_rate` (Hz), if known, goes to the page in the status for its frequency axis.
  explicit LiveHub(std::string source, std::optional<double> sample_rate = std::nullopt)
      : source_(std::move(source)), sample_rate_(sample_rate) {}

  void publish(const stream::StreamEvent& event, const stream::Phase& phase);
  // A line of the stream's text as it came, for the page's console:
  // {"kind":"line","offset":0,"length":17,"text":"Hello World !!!"}
  void publish_line(const TextLine& line);
  // The board's state as BoardState::json() gives it; it goes in the status from now on.
  void set_board(std::string json);
  // The stream has ended: no more records will come.
  void close(const stream::StreamSummary& summary);

  // Messages after `sequence`, waiting up to `wait` for one; empty if none came or on stop.
  std::vector<LiveMessage> after(std::uint64_t sequence, std::chrono::milliseconds wait,
                                 const std::atomic<bool>& stop);
  // {"kind":"status","source":...,"phase":...,"stage":...,"records":...,"violations":...,
  //  "other_lines":...,
  //  "ended":false, "sample_rate":235.7 (only when known), "board":{...} (only when set)}
  std::string status() const;
  // The number of the latest message given, 0 before the first.
  std::uint64_t last_sequence() const;
  // The retained records in stream order.
  std::vector<stream::Record> records() const;

 private:
  struct Entry {
    std::uint64_t sequence;
    std::string json;
    std::optional<stream::Record> record;
  };
  void keep(std::deque<Entry>& list, std::size_t limit, Entry entry);
  std::vector<const Entry*> retained() const;
  std::string status_locked() const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string source_;
  std::optional<double> sample_rate_;
  std::uint64_t next_sequence_ = 1;
  std::deque<Entry> run_;  // greeting, learning records, reference line of this run
  std::deque<Entry> detections_;
  std::deque<Entry> violations_;
  std::deque<Entry> others_;       // identity error lines
  std::deque<Entry> other_lines_;  // lines that are no record
  std::deque<Entry> lines_;        // the stream's text
  stream::Phase phase_;
  std::uint64_t records_ = 0;
  std::uint64_t violation_count_ = 0;
  std::uint64_t other_line_count_ = 0;
  std::optional<std::string> ended_;  // the final summary
  std::optional<std::string> board_;  // the board's state as JSON
};

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_LIVE_LIVE_HUB_H
