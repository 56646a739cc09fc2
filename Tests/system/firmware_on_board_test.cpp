// The real firmware image on the virtual board: it boots, learns, detects, and talks to the
// sensor and the LED as the board expects of it.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"
#include "report_stream.h"

namespace quarvel::sim {
namespace {

using ::testing::HasSubstr;

const std::filesystem::path kImage = QUARVEL_TARGET_DIR "/quarvel.elf";
constexpr Picoseconds kSecond = kPicosPerSecond;
constexpr Picoseconds kMs = kPicosPerMilli;

struct Capture {
  std::string uart;
  std::vector<Picoseconds> uart_times;  // when each byte arrived
  std::vector<I2c::Transaction> i2c;
  std::vector<std::pair<Picoseconds, bool>> led;
  std::set<int> exceptions;  // numbers of the exceptions taken
  std::vector<FirmwareError> errors;
  RunResult result{};
  BoardStats stats{};
  bool button_line_pending = false;
  std::optional<std::uint32_t> heap_start;  // _end

  // The bytes that had arrived by `t`.
  std::string uart_until(Picoseconds t) const {
    const auto n = std::upper_bound(uart_times.begin(), uart_times.end(), t) - uart_times.begin();
    return uart.substr(0, static_cast<std::size_t>(n));
  }
};

Capture run_firmware(BoardOptions options, Picoseconds duration) {
  options.firmware = kImage;
  Capture capture;
  Board board(std::move(options));
  board.add_uart_listener([&](std::uint8_t byte) {
    capture.uart += static_cast<char>(byte);
    capture.uart_times.push_back(board.now());
  });
  board.add_i2c_listener([&](const I2c::Transaction& t) { capture.i2c.push_back(t); });
  board.add_led_listener([&](Picoseconds at, bool level) { capture.led.emplace_back(at, level); });
  board.add_exception_listener(
      [&](const ExceptionEvent& e) { capture.exceptions.insert(e.number); });
  capture.result = board.run_for(duration);
  capture.errors = board.firmware_errors();
  capture.stats = board.stats();
  capture.button_line_pending = board.exti_pending(Board::kButtonPin);
  capture.heap_start = board.image().symbol_address("_end");
  return capture;
}

// LED edges grouped into frames: a capture toggles every few milliseconds, then the LED rests
// while the spectrum is computed and printed.
std::vector<std::vector<std::pair<Picoseconds, bool>>> led_bursts(const Capture& capture) {
  std::vector<std::vector<std::pair<Picoseconds, bool>>> bursts;
  for (const auto& edge : capture.led) {
    if (bursts.empty() || edge.first - bursts.back().back().first > 50 * kMs)
      bursts.emplace_back();
    bursts.back().push_back(edge);
  }
  return bursts;
}

std::string describe(const std::vector<FirmwareError>& errors) {
  std::string text;
  for (const auto& e : errors)
    text += e.source + ": " + e.message + "\n";
  return text;
}

class DefaultScenario : public ::testing::Test {
 protected:
  // Learning takes about 12 s; then a detection record about every 1.2 s.
  static constexpr Picoseconds kRun = 16 * kSecond;
  static void SetUpTestSuite() {
    ASSERT_TRUE(std::filesystem::exists(kImage))
        << kImage << " is missing: build the firmware first (make firmware)";
    capture_ = new Capture(run_firmware({}, kRun));
    stream_ = new test::ReportStream(test::parse_report_stream(capture_->uart));
  }
  static void TearDownTestSuite() {
    delete capture_;
    delete stream_;
  }
  static const Capture& capture() { return *capture_; }
  static const test::ReportStream& stream() { return *stream_; }

 private:
  static inline Capture* capture_ = nullptr;
  static inline test::ReportStream* stream_ = nullptr;
};

TEST_F(DefaultScenario, RunsWithoutFirmwareErrors) {
  EXPECT_EQ(capture().result.reason, StopReason::TimeLimit) << capture().result.detail;
  EXPECT_TRUE(capture().errors.empty()) << describe(capture().errors);
  // The system tick is the only exception the firmware takes.
  EXPECT_EQ(capture().exceptions, std::set<int>{kExceptionSysTick});
  ASSERT_TRUE(capture().heap_start.has_value());
  EXPECT_GT(capture().stats.lowest_stack_pointer, *capture().heap_start);
  EXPECT_LT(capture().stats.lowest_stack_pointer, kSramBase + kSramSize);
}

TEST_F(DefaultScenario, StreamIsGreetingLearningReferenceThenDetections) {
  const auto& s = stream();
  EXPECT_EQ(s.error, "");
  EXPECT_TRUE(s.greeting);
  EXPECT_EQ(s.learning.size(), 10U);
  EXPECT_NE(s.reference_score, "");
  ASSERT_GE(s.detections.size(), 3U);
  for (const auto& record : s.detections) {
    const int accuracy = std::stoi(record.accuracy);
    EXPECT_GE(accuracy, 0);
    EXPECT_LE(accuracy, 100);
  }
  // Only printable ASCII, CR and LF.
  EXPECT_TRUE(std::all_of(capture().uart.begin(), capture().uart.end(), [](char c) {
    return (c >= 0x20 && c <= 0x7e) || c == '\r' || c == '\n';
  }));
  // The first byte follows the start-up pause of 200 ms.
  ASSERT_FALSE(capture().uart_times.empty());
  EXPECT_GT(capture().uart_times.front(), 200 * kMs);
}

TEST_F(DefaultScenario, SensorTrafficIsIdentityConfigurationThenSixReadsPerSample) {
  const auto& i2c = capture().i2c;
  ASSERT_GT(i2c.size(), 2U + 1536U * 13);
  EXPECT_EQ(i2c[0].notation, "S D4 A 0F A Sr D5 A 22 NA P");
  EXPECT_EQ(i2c[1].notation, "S D4 A 10 A 50 A P");
  const std::regex read(R"(S D4 A (2[89A-D]) A Sr D5 A [0-9A-F]{2} NA P)");
  for (std::size_t k = 2; k < i2c.size(); ++k) {
    std::smatch m;
    const std::string& notation = i2c[k].notation;
    ASSERT_TRUE(std::regex_match(notation, m, read)) << k << ": " << notation;
    ASSERT_EQ(std::stoi(m[1].str(), nullptr, 16), 0x28 + static_cast<int>((k - 2) % 6))
        << k << ": " << notation;
  }
}

TEST_F(DefaultScenario, LedTogglesOncePerSampleAndRestsLowBetweenFrames) {
  const auto bursts = led_bursts(capture());
  ASSERT_GE(bursts.size(), 13U);
  std::size_t first_read = 2;  // after the identity read and the configuration write
  for (std::size_t b = 0; b + 1 < bursts.size(); ++b) {  // the last may be cut by the end
    SCOPED_TRACE("frame " + std::to_string(b));
    const auto& burst = bursts[b];
    ASSERT_EQ(burst.size(), 256U);
    for (std::size_t i = 0; i < burst.size(); ++i)
      ASSERT_EQ(burst[i].second, i % 2 == 0);
    // The frame's 1536 sensor reads happen before its last toggle.
    const auto& i2c = capture().i2c;
    const auto end = std::partition_point(
        i2c.begin() + static_cast<std::ptrdiff_t>(first_read), i2c.end(),
        [&](const I2c::Transaction& t) { return t.start < burst.back().first; });
    EXPECT_EQ(static_cast<std::size_t>(end - i2c.begin()) - first_read, 1536U);
    first_read = static_cast<std::size_t>(end - i2c.begin());
  }
}

TEST_F(DefaultScenario, ButtonPressesChangeNothingButThePendingFlag) {
  BoardOptions options;
  options.button_presses = {100 * kMs, 1 * kSecond};  // before and after the pins are set up
  const Capture pressed = run_firmware(options, 1500 * kMs);
  EXPECT_TRUE(pressed.button_line_pending);
  EXPECT_FALSE(capture().button_line_pending);
  EXPECT_EQ(pressed.exceptions, std::set<int>{kExceptionSysTick});
  EXPECT_TRUE(pressed.errors.empty()) << describe(pressed.errors);
  EXPECT_EQ(pressed.uart, capture().uart_until(pressed.result.at));
  EXPECT_EQ(pressed.led.size(), static_cast<std::size_t>(std::count_if(
                                    capture().led.begin(), capture().led.end(),
                                    [&](const auto& e) { return e.first <= pressed.result.at; })));
}

TEST(FirmwareOnBoard, AccuracyFallsOnceTheDefaultMachineDevelopsItsFault) {
  const Capture capture = run_firmware({}, 32 * kSecond);
  const test::ReportStream stream = test::parse_report_stream(capture.uart);
  ASSERT_EQ(stream.error, "");
  // Accuracy of the records whose score line was sent before the change (20 s) and of those
  // that averaged only spectra captured after it.
  std::vector<int> before, after;
  std::size_t record = 0;
  for (std::size_t i = capture.uart.find("accuracy = "); i != std::string::npos;
       i = capture.uart.find("accuracy = ", i + 1), ++record) {
    if (record >= stream.detections.size())
      break;
    const Picoseconds at = capture.uart_times[i];
    const int accuracy = std::stoi(stream.detections[record].accuracy);
    if (at < 20 * kSecond)
      before.push_back(accuracy);
    if (at > 25 * kSecond)
      after.push_back(accuracy);
  }
  ASSERT_GE(before.size(), 3U);
  ASSERT_GE(after.size(), 3U);
  const int worst_before = *std::min_element(before.begin(), before.end());
  const int best_after = *std::max_element(after.begin(), after.end());
  EXPECT_GT(worst_before, best_after) << "smooth running must score higher than the fault";
}

TEST(FirmwareOnBoard, ReplayedRecordingReachesTheFirmwareSampleBySample) {
  std::filesystem::path csv = std::filesystem::temp_directory_path();
  csv /= "quarvel-replay-" + std::to_string(getpid()) + ".csv";
  std::ofstream(csv) << "x,y,z\n1,-2,32767\n256,0,-32768\n-1,255,0\n";
  BoardOptions options;
  options.sensor = SensorReplay{csv};
  options.sensor_update = {Accelerometer::UpdateMode::Kind::OnRead, 0.0};
  const Capture capture = run_firmware(options, 300 * kMs);
  std::filesystem::remove(csv);

  // Low and high byte of x, y, z of each line, in the order the firmware reads them; the
  // recording starts again after its last line.
  const std::vector<std::string> lines = {"01 00 FE FF FF 7F", "00 01 00 00 00 80",
                                          "FF FF FF 00 00 00"};
  ASSERT_GE(capture.i2c.size(), 2U + 6 * 4);
  for (std::size_t sample = 0; sample < 4; ++sample) {
    std::string bytes;
    for (std::size_t r = 0; r < 6; ++r) {
      const std::string& notation = capture.i2c[2 + 6 * sample + r].notation;
      if (r != 0) {
        bytes += ' ';
      }
      bytes.append(notation, notation.size() - 7, 2);
    }
    EXPECT_EQ(bytes, lines[sample % lines.size()]) << "sample " << sample;
  }
}

TEST(FirmwareOnBoard, WrongIdentityGivesOnlyIdentityErrorLines) {
  BoardOptions options;
  options.identity = 0x0a;
  const Capture capture = run_firmware(options, 4500 * kMs);
  EXPECT_TRUE(capture.errors.empty()) << describe(capture.errors);

  const test::ReportStream stream = test::parse_report_stream(capture.uart);
  EXPECT_EQ(stream.error, "");
  EXPECT_EQ(stream.identity, "0a");
  EXPECT_EQ(stream.identity_errors, 4U);  // about 1.2, 2.2, 3.2 and 4.2 s
  EXPECT_EQ(capture.uart.size(), 37U * stream.identity_errors);
  // Each line starts 1000 to 1001 ms after the previous one was sent (plus one character time).
  for (std::size_t line = 1; line < stream.identity_errors; ++line) {
    const Picoseconds gap = capture.uart_times[37 * line] - capture.uart_times[37 * line - 1];
    EXPECT_GE(gap, 1000 * kMs);
    EXPECT_LE(gap, 1001 * kMs + 200 * kPicosPerMicro);
  }
  ASSERT_EQ(capture.i2c.size(), 1U);  // no configuration write, no samples
  EXPECT_EQ(capture.i2c[0].notation, "S D4 A 0F A Sr D5 A 0A NA P");
  EXPECT_TRUE(capture.led.empty());
}

TEST(FirmwareOnBoard, SensorFaultsReachTheFirmwareThroughTheBoard) {
  const struct {
    const char* fault;
    const char* first_transaction;  // "" for none
    const char* identity;           // what the identity error lines show
  } cases[] = {
      {"sensor-absent", "S D4 NA P", "00"},
      {"nack-register", "S D4 A 0F NA P", "00"},
      {"wrong-id=0x0a", "S D4 A 0F A Sr D5 A 0A NA P", "0a"},
      {"bus-busy", "", "00"},  // every transfer gives up after 25 ms with nothing sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    BoardOptions options;
    std::string error;
    options.faults.push_back(parse_fault(c.fault, error).value());
    const Capture capture = run_firmware(options, 2500 * kMs);
    EXPECT_TRUE(capture.errors.empty()) << describe(capture.errors);
    if (*c.first_transaction == '\0') {
      EXPECT_TRUE(capture.i2c.empty());
    } else {
      ASSERT_EQ(capture.i2c.size(), 1U);
      EXPECT_EQ(capture.i2c[0].notation, c.first_transaction);
    }
    const test::ReportStream stream = test::parse_report_stream(capture.uart);
    EXPECT_EQ(stream.error, "");
    EXPECT_EQ(stream.identity, c.identity);
    EXPECT_EQ(stream.identity_errors, 2U);
  }
}

TEST(FirmwareOnBoard, PllThatNeverLocksStopsTheBoardSilently) {
  BoardOptions options;
  std::string error;
  options.faults.push_back(parse_fault("pll-never-ready", error).value());
  const Capture capture = run_firmware(options, kSecond);
  EXPECT_EQ(capture.result.reason, StopReason::Lockup);
  // Error_Handler, or the caller it was inlined into.
  EXPECT_THAT(capture.result.where, testing::AnyOf(testing::StartsWith("Error_Handler"),
                                                   testing::StartsWith("SystemClock_Config")));
  EXPECT_LT(capture.result.at, 10 * kMs);  // the 2 ms oscillator limit, not a long wait
  EXPECT_TRUE(capture.uart.empty());
  EXPECT_TRUE(capture.i2c.empty());
}

TEST(ReportStreamReader, FlagsWhatBreaksTheGrammar) {
  std::string values;
  for (int i = 0; i < 256; ++i)
    values += i % 2 == 0 ? "-1.25, " : "inf, ";
  const std::string learning = values + "\r\n\r\n";
  std::string good = "Hello World !!!\r\n";
  for (int i = 0; i < 10; ++i)
    good += learning;
  good += "Learning process End. Reference Score is (0.123)\r\n";
  good += values + "\r\n    score = -0.500    accuracy = 100\r\n\r\n";
  const auto parsed = test::parse_report_stream(good + values.substr(0, 20));
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.learning.size(), 10U);
  EXPECT_EQ(parsed.detections.size(), 1U);
  EXPECT_EQ(parsed.detections[0].accuracy, "100");

  for (const std::string& bad : {std::string("Hello World !!!\n"), good.substr(0, 100) + "1.5, ",
                                 good.substr(0, good.size() - 4) + "\n\r\n", good + "01.00, ",
                                 std::string("Error: who_am_i not recognized (0A)\r\n")}) {
    EXPECT_NE(test::parse_report_stream(bad).error, "") << bad.substr(0, 60);
  }
}

}  // namespace
}  // namespace quarvel::sim
