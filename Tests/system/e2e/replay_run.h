// A recording replayed on the board next to the stream the host computes for it: the board's
// stream must be, byte for byte, a prefix of the host's.
#ifndef QUARVEL_TESTS_SYSTEM_E2E_REPLAY_RUN_H
#define QUARVEL_TESTS_SYSTEM_E2E_REPLAY_RUN_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "board_run.h"
#include "test_frames.h"

namespace quarvel::test::e2e {

constexpr int kLearningFrames = 10;

// The bytes of a host stream up to the end of its first `records` records, learning and
// detection records counted alike (the reference line comes with the first detection record).
std::size_t bytes_through_record(const std::string& stream, int records);

struct Replay {
  std::vector<test::Sample> samples;  // the recording, one line per firmware sample
  std::string host_stream;            // for all of the recording's frames
  std::size_t complete_bytes;         // host stream up to the records asked for
  BoardRun run;
};

// Replays `samples` (at least ten frames, and a frame more than `records`) with the stimuli and
// faults of `options`, and runs the board until it has sent the stream up to the end of its
// first `records` records, or until `max_time`.
Replay replay_recording(const std::string& name, std::vector<test::Sample> samples, int records,
                        sim::BoardOptions options = {}, Picoseconds max_time = 40 * kSecond);

// Success when `actual` is `expected` up to the length of `actual`; otherwise the first
// differing byte with the text around it.
::testing::AssertionResult is_prefix_of(const std::string& actual, const std::string& expected);

}  // namespace quarvel::test::e2e

#endif  // QUARVEL_TESTS_SYSTEM_E2E_REPLAY_RUN_H
