// The tones recording replayed on the board: the stream is the host's byte for byte, and single
// values are what the controller's averaging and scoring make of the captured spectra.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "board_stream.h"
#include "spectra_oracle.h"
#include "tones_recording.h"

namespace quarvel::test::e2e {
namespace {

using ::testing::Each;
using ::testing::Eq;

struct Analysis {
  BoardStream fields;
  std::vector<Spectrum> spectra;  // of every frame of the recording, learning frames first
  Spectrum learning_average;      // of the ten learning spectra
  std::vector<Spectrum> detection_averages;  // of the ring in each detection cycle
};

const Analysis& analysis() {
  static const Analysis a = [] {
    const Replay& replay = tones_replay();
    Analysis result{read_board_stream(replay.run.uart), host_spectra(replay.samples), {}, {}};
    const std::vector<Spectrum>& s = result.spectra;
    std::vector<const Spectrum*> learning;
    learning.reserve(kLearningFrames);
    for (int k = 0; k < kLearningFrames; ++k) {
      learning.push_back(&s[k]);
    }
    result.learning_average = row_mean(learning, 10.0f);
    // Ring rows 0, 1, 2 in each cycle: a new spectrum replaces one row at a time, so rows 1
    // and 2 start with learning captures 2 and 3.
    const Spectrum* d = &s[kLearningFrames];
    result.detection_averages = {row_mean({&d[0], &s[1], &s[2]}, 3.0f),
                                 row_mean({&d[0], &d[1], &s[2]}, 3.0f),
                                 row_mean({&d[0], &d[1], &d[2]}, 3.0f)};
    return result;
  }();
  return a;
}

TEST(TonesRecording, BoardSendsTheHostStreamByteForByte) {
  const Replay& replay = tones_replay();
  const BoardRun& run = replay.run;
  EXPECT_TRUE(run.errors.empty()) << run.error_text();
  ASSERT_GE(run.uart.size(), replay.complete_bytes) << "the board stopped at " << run.result.where;
  EXPECT_TRUE(is_prefix_of(run.uart, replay.host_stream));
  // The system tick is the only exception the firmware takes.
  EXPECT_THAT(run.exceptions, Each(Eq(sim::kExceptionSysTick)));
}

TEST(TonesRecording, LearningRecordsDivideTheSpectraCapturedSoFarByTen) {
  const Analysis& a = analysis();
  ASSERT_EQ(a.fields.error, "");
  ASSERT_EQ(a.fields.learning.size(), 10U);
  // After capture c the rows not yet captured still hold zeros: the first record is the first
  // spectrum over ten, the tenth the ten-frame mean.
  std::vector<const Spectrum*> captured;
  for (int c = 0; c < kLearningFrames; ++c) {
    SCOPED_TRACE("learning record " + std::to_string(c));
    captured.push_back(&a.spectra[c]);
    EXPECT_EQ(a.fields.learning[c], printed_values(row_mean(captured, 10.0f)));
  }
  EXPECT_EQ(a.fields.learning[9], printed_values(a.learning_average));
}

TEST(TonesRecording, FirstDetectionCyclesAverageWithLearningCaptures2And3) {
  const Analysis& a = analysis();
  ASSERT_EQ(a.fields.error, "");
  ASSERT_EQ(a.fields.detections.size(), static_cast<std::size_t>(kTonesDetectionRecords));
  for (int k = 0; k < kTonesDetectionRecords; ++k) {
    SCOPED_TRACE("detection record " + std::to_string(k));
    EXPECT_EQ(a.fields.detections[k].values, printed_values(a.detection_averages[k]));
  }
  // Each learning capture has a tone of its own: any other learning rows would print otherwise.
  const Spectrum* d = &a.spectra[kLearningFrames];
  EXPECT_NE(a.fields.detections[0].values,
            printed_values(row_mean({&d[0], &a.spectra[3], &a.spectra[4]}, 3.0f)));
  EXPECT_NE(a.fields.detections[1].values,
            printed_values(row_mean({&d[0], &d[1], &a.spectra[3]}, 3.0f)));
}

TEST(TonesRecording, ReferenceAndScoresReadOnlyBins50To111) {
  const Analysis& a = analysis();
  ASSERT_EQ(a.fields.error, "");
  ASSERT_EQ(a.fields.detections.size(), static_cast<std::size_t>(kTonesDetectionRecords));
  Spectrum reference{};
  EXPECT_EQ(a.fields.reference_score,
            printed("%.3f", reference_score(a.learning_average, kScoringBand, reference)));
  for (int k = 0; k < kTonesDetectionRecords; ++k) {
    EXPECT_EQ(a.fields.detections[k].score,
              printed("%.3f", detection_score(reference, a.detection_averages[k], kScoringBand)))
        << "detection record " << k;
  }
  // Bins 49 and 112 hold strong tones while learning and none in detection: a band one bin
  // wider on either side would print another reference score and other scores.
  for (const Band wider : {Band{49, 111}, Band{50, 112}}) {
    SCOPED_TRACE("band " + std::to_string(wider.first) + " to " + std::to_string(wider.last));
    Spectrum wider_reference{};
    EXPECT_NE(a.fields.reference_score,
              printed("%.3f", reference_score(a.learning_average, wider, wider_reference)));
    for (int k = 0; k < kTonesDetectionRecords; ++k) {
      EXPECT_NE(a.fields.detections[k].score,
                printed("%.3f", detection_score(wider_reference, a.detection_averages[k], wider)));
    }
  }
}

TEST(TonesRecording, AccuracyLandsAboveAtAndBelowTheCeiling) {
  const BoardStream& fields = analysis().fields;
  ASSERT_EQ(fields.error, "");
  ASSERT_EQ(fields.detections.size(), static_cast<std::size_t>(kTonesDetectionRecords));
  const double reference = std::stod(fields.reference_score);
  std::vector<double> unlimited;  // 500 x 10^((score - reference) / 10), from the printed texts
  for (const DetectionTexts& record : fields.detections) {
    unlimited.push_back(500.0 * std::pow(10.0, (std::stod(record.score) - reference) / 10.0));
    EXPECT_NEAR(std::stod(record.accuracy), std::min(unlimited.back(), 100.0), 1.0)
        << "score " << record.score << " against " << fields.reference_score;
  }
  EXPECT_GT(unlimited[0], 101.0);  // cut to the ceiling
  EXPECT_EQ(fields.detections[0].accuracy, "100");
  EXPECT_GT(unlimited[1], 99.5);  // at the ceiling, below it before rounding
  EXPECT_LT(unlimited[1], 100.0);
  EXPECT_EQ(fields.detections[1].accuracy, "100");
  EXPECT_LT(unlimited[2], 50.0);  // well below
}

}  // namespace
}  // namespace quarvel::test::e2e
