// Where the monitor is in its life, as far as the records seen so far tell: waiting for its first
// record, repeating identity errors, learning (k of 10), or detecting (cycle n). Also what record
// should come next, so that records out of order can be reported.
#ifndef QUARVEL_TOOLS_STREAM_PHASE_H
#define QUARVEL_TOOLS_STREAM_PHASE_H

#include <cstdint>
#include <optional>
#include <string>

#include "records.h"

namespace quarvel::stream {

struct Phase {
  enum class Stage { Waiting, IdentityError, Learning, Detecting };
  Stage stage = Stage::Waiting;
  std::optional<int> learning_done = 0;  // unknown after joining a running stream mid-learning
  std::uint64_t detection_cycles = 0;
  std::uint64_t identity_errors = 0;

  // "learning 3 of 10", "detecting, cycle 12", ...
  std::string describe() const;
  // "waiting", "identity-error", "learning", "detecting"
  std::string_view stage_name() const;
};

class PhaseTracker {
 public:
  // joined: the reader started on a running stream, so the first record may be of any kind.
  explicit PhaseTracker(bool joined = false) : joined_(joined) {}

  const Phase& phase() const { return phase_; }

  bool expects(RecordKind kind) const;
  // The record that should come next, e.g. "learning record 4 of 10".
  std::string expected() const;
  // The kind most likely next, to account for a record too damaged to tell its kind.
  RecordKind likely_next() const;

  // Moves on by a record of this kind, whether it was expected or not: a greeting starts
  // learning afresh (the board restarted), a reference line starts detection.
  void advance(RecordKind kind);

 private:
  bool joined_;
  Phase phase_;
};

}  // namespace quarvel::stream

#endif  // QUARVEL_TOOLS_STREAM_PHASE_H
