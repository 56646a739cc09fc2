/*
 * Computes the host's stream for a recording, then runs the board on the same samples so that a
 * test can compare the two. The host stream must come first, because the byte count that ends the
 * run is measured in it.
 */
#include "replay_run.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "recording_file.h"
#include "reference_stream.h"
#include "stream_layout.h"

namespace quarvel::test::e2e {

std::size_t bytes_through_record(const std::string& stream, int records) {
  const test::StreamLayout layout = test::split_stream(stream);
  if (!layout.error.empty()) {
    throw std::invalid_argument("The host stream leaves the monitor's layout at " + layout.error +
                                ".");
  }
  if (records > static_cast<int>(layout.record_ends.size())) {
    throw std::invalid_argument("The stream has fewer than " + std::to_string(records) +
                                " records; ask for fewer or give a longer recording.");
  }
  // Three records end at element 2. A count of zero or less gives 0, which as a run limit means no
  // stop on bytes.
  return records <= 0 ? 0 : layout.record_ends[static_cast<std::size_t>(records) - 1];
}

Replay replay_recording(const std::string& name, std::vector<test::Sample> samples, int records,
                        sim::BoardOptions options, Picoseconds max_time) {
  // Integer division ignores a partial last frame: 2600 samples count as 10 frames.
  const int frames = static_cast<int>(samples.size()) / test::frame_samples;
  if (frames < kLearningFrames || frames <= records) {
    throw std::invalid_argument("The recording " + name + " has " + std::to_string(frames) +
                                " frames; give it at least ten, and one more than the " +
                                std::to_string(records) + " records asked for.");
  }
  // `samples` is moved from here, so the steps below read `replay.samples`.
  Replay replay{std::move(samples), {}, 0, {}};
  replay.host_stream = test::reference_stream(replay.samples, frames - kLearningFrames);
  replay.complete_bytes = bytes_through_record(replay.host_stream, records);
  const RecordingFile recording(name, replay.samples);
  use_recording(recording, options);
  // Time may run out first, so callers check the received size against `complete_bytes`.
  replay.run = run_image(std::move(options), {max_time, replay.complete_bytes});
  return replay;
}

::testing::AssertionResult is_prefix_of(const std::string& actual, const std::string& expected) {
  // With both ends given, the comparison stops at the shorter string. An empty `actual` therefore
  // succeeds, and a length check is left to the caller.
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end()) {
    return ::testing::AssertionSuccess();
  }
  const auto at = static_cast<std::size_t>(a - actual.begin());
  if (e == expected.end()) {
    return ::testing::AssertionFailure() << "the board sent " << actual.size()
                                         << " bytes, more than the host's " << expected.size();
  }
  // A difference at byte 100 shows bytes 70 to 129 of each stream.
  const std::size_t from = at < 30 ? 0 : at - 30;
  return ::testing::AssertionFailure()
         << "the streams differ at byte " << at << " of " << actual.size() << ": board \""
         << escaped(actual.substr(from, 60)) << "\", host \"" << escaped(expected.substr(from, 60))
         << "\"";
}

}  // namespace quarvel::test::e2e
