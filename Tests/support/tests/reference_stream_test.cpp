// The host reference stream: the firmware's record framing byte for byte, values from the
// right frames in the controller's order, and numbers printed as the target's newlib prints them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "reference_stream.h"
#include "stream_layout.h"

namespace quarvel::test {
namespace {

constexpr int values_per_line = 256;

// The layout of `stream`, which must follow the firmware's grammar to its last byte and hold
// exactly `detection_records` detection records.
void split(const std::string& stream, int detection_records, StreamLayout& layout) {
  layout = split_stream(stream);
  ASSERT_EQ("", layout.error);
  ASSERT_EQ(static_cast<std::size_t>(detection_records), layout.detections.size());
}

// Frames whose Z axis is constant: bin 0 has power (256 c)^2, every other bin none (-inf).
std::vector<Sample> constant_frames(const std::vector<std::int32_t>& levels) {
  std::vector<FrameSpec> specs;
  specs.reserve(levels.size());
  for (const std::int32_t level : levels) {
    specs.push_back(constant_frame(level));
  }
  return generate_frames(specs);
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; i++) {
    out += text;
  }
  return out;
}

TEST(ReferenceStreamTest, RecordsFollowTheFirmwaresFraming) {
  std::vector<FrameSpec> specs;
  specs.reserve(13U);
  for (std::uint32_t k = 0; k < 13; k++) {
    specs.push_back(tone_frame(80U * phase_step_per_bin + 77U, 8000, 300, 11U + k));
  }
  const std::vector<Sample> samples = generate_frames(specs);
  for (const int records : {0, 3}) {
    StreamLayout layout;
    ASSERT_NO_FATAL_FAILURE(split(reference_stream(samples, records), records, layout));
    // A tone with noise: finite values and a finite score in every record.
    EXPECT_NE("nan", layout.reference_score);
    for (std::size_t r = 0; r < layout.detections.size(); r++) {
      EXPECT_NE("nan", layout.detections[r].score) << "record " << r;
      EXPECT_EQ("100", layout.detections[r].accuracy)
          << "record " << r << ": the same tone as learned";
    }
  }
}

// Only the Z axis is analysed, and the stream ends with the records asked for.
TEST(ReferenceStreamTest, DependsOnTheZAxisOnly) {
  std::vector<Sample> samples = generate_frames(
      std::vector<FrameSpec>(11, tone_frame(60U * phase_step_per_bin + 5U, 5000, 100, 3U)));
  const std::string stream = reference_stream(samples, 1);
  for (std::size_t i = 0; i < samples.size(); i++) {
    samples[i].x = static_cast<std::int16_t>(i * 7919U);
    samples[i].y = static_cast<std::int16_t>(-samples[i].y);
  }
  EXPECT_EQ(stream, reference_stream(samples, 1));
}

// A constant frame of 100 counts: bin 0 is log10(25600^2) / 10 = 0.8816..., bins 1 to 255
// are -inf / 10. The ten-frame sum is 8.816...; the reference and every score are NaN, printed
// as the target prints its default NaN.
TEST(ReferenceStreamTest, ConstantFramesGiveMinusInfinityAndNan) {
  const std::string stream =
      reference_stream(constant_frames(std::vector<std::int32_t>(12, 100)), 2);
  const std::string tail = repeated("-inf, ", values_per_line - 1) + "\r\n\r\n";
  std::string expected = "Hello World !!!\r\n";
  for (const char* bin0 :
       {"0.88", "1.76", "2.64", "3.53", "4.41", "5.29", "6.17", "7.05", "7.93", "8.82"}) {
    expected += std::string(bin0) + ", " + tail;
  }
  expected += "Learning process End. Reference Score is (nan)\r\n";
  const std::string detection = "8.82, " + repeated("-inf, ", values_per_line - 1) +
                                "\r\n    score = nan    accuracy = nan\r\n\r\n";
  expected += detection + detection;
  EXPECT_EQ(expected, stream);
}

// Frame k is samples 256k to 256k + 255 and lands in ring row k mod 3 in detection: the first
// detection cycle averages the new frame with learning captures 2 and 3, the second with capture
// 3, the third with detection frames only. With L(c) = log10((256 c)^2): L(1) = 4.816...,
// L(10) = 6.816..., L(1000) = 10.816....
TEST(ReferenceStreamTest, FramesEnterInOrderAndTheRingAveragesThree) {
  std::vector<std::int32_t> levels(13, 1);
  levels[0] = 10;
  levels[1] = 1000;
  levels[2] = 10;
  StreamLayout layout;
  ASSERT_NO_FATAL_FAILURE(split(reference_stream(constant_frames(levels), 3), 3, layout));
  EXPECT_EQ("0.68", layout.learning[0][0]);           // L(10) / 10
  EXPECT_EQ("1.76", layout.learning[1][0]);           // (L(10) + L(1000)) / 10
  EXPECT_EQ("2.44", layout.learning[2][0]);           // (L(10) + L(1000) + L(10)) / 10
  EXPECT_EQ("7.48", layout.detections[0].values[0]);  // (L(1) + L(1000) + L(10)) / 3
  EXPECT_EQ("5.48", layout.detections[1].values[0]);  // (L(1) + L(1) + L(10)) / 3
  EXPECT_EQ("4.82", layout.detections[2].values[0]);  // L(1)
}

TEST(ReferenceStreamTest, RefusesTooFewSamples) {
  const std::vector<Sample> samples = constant_frames(std::vector<std::int32_t>(11, 5));
  EXPECT_NO_THROW(reference_stream(samples, 1));
  EXPECT_THROW(reference_stream(samples, 2), std::invalid_argument);
  EXPECT_THROW(reference_stream(std::span<const Sample>(samples).first(samples.size() - 1), 1),
               std::invalid_argument);
  EXPECT_THROW(reference_stream(samples, -1), std::invalid_argument);
}

TEST(ReferenceStreamTest, IdentityErrorLinesCarryTheByteInTwoHexDigits) {
  EXPECT_EQ("Error: who_am_i not recognized (0a)\r\nError: who_am_i not recognized (0a)\r\n",
            identity_error_stream(0x0AU, 2));
  EXPECT_EQ("Error: who_am_i not recognized (ff)\r\n", identity_error_stream(0xFFU, 1));
  EXPECT_EQ("Error: who_am_i not recognized (00)\r\n", identity_error_stream(0x00U, 1));
  EXPECT_EQ(37U * 5U, identity_error_stream(0x21U, 5).size());
  EXPECT_EQ("", identity_error_stream(0x21U, 0));
}

}  // namespace
}  // namespace quarvel::test
