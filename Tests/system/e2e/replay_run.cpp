#include "replay_run.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "recording_file.h"
#include "reference_stream.h"

namespace quarvel::e2e {
namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out;
}

}  // namespace

std::size_t bytes_through_record(const std::string& stream, int records) {
  constexpr std::string_view record_end = "\r\n\r\n";
  std::size_t end = 0;
  for (int r = 0; r < records; ++r) {
    end = stream.find(record_end, end);
    if (end == std::string::npos) {
      throw std::invalid_argument("The stream has fewer than " + std::to_string(records) +
                                  " records; ask for fewer or give a longer recording.");
    }
    end += record_end.size();
  }
  return end;
}

Replay replay_recording(const std::string& name, std::vector<test::Sample> samples, int records,
                        sim::BoardOptions options, Picoseconds max_time) {
  const int frames = static_cast<int>(samples.size()) / test::frame_samples;
  if (frames < kLearningFrames || frames <= records) {
    throw std::invalid_argument("The recording " + name + " has " + std::to_string(frames) +
                                " frames; give it at least ten, and one more than the " +
                                std::to_string(records) + " records asked for.");
  }
  Replay replay{std::move(samples), {}, 0, {}};
  replay.host_stream = test::reference_stream(replay.samples, frames - kLearningFrames);
  replay.complete_bytes = bytes_through_record(replay.host_stream, records);
  const RecordingFile recording(name, replay.samples);
  use_recording(recording, options);
  replay.run = run_image(std::move(options), {max_time, replay.complete_bytes});
  return replay;
}

::testing::AssertionResult is_prefix_of(const std::string& actual, const std::string& expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end()) {
    return ::testing::AssertionSuccess();
  }
  const auto at = static_cast<std::size_t>(a - actual.begin());
  if (e == expected.end()) {
    return ::testing::AssertionFailure() << "the board sent " << actual.size()
                                         << " bytes, more than the host's " << expected.size();
  }
  const std::size_t from = at < 30 ? 0 : at - 30;
  return ::testing::AssertionFailure()
         << "the streams differ at byte " << at << " of " << actual.size() << ": board \""
         << escaped(actual.substr(from, 60)) << "\", host \"" << escaped(expected.substr(from, 60))
         << "\"";
}

}  // namespace quarvel::e2e
