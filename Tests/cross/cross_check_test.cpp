// The numeric core and the report formatting on an independent Cortex-M4F (QEMU's CPU and FPU,
// newlib's libm and printf) against the host's reference streams (x86, glibc), byte for byte.
// Agreement shows that neither the host build nor the virtual board hides a numeric fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bit_pattern_printer.h"
#include "cross_probes.h"
#include "cross_scenarios.h"
#include "emulator_run.h"
#include "monitor_run.h"
#include "reference_stream.h"
#include "stream_diff.h"

namespace quarvel::test {
namespace {

// Bounds the whole image run, so it has to cover the sections of all tests together.
constexpr int time_limit_seconds = 30;
constexpr std::size_t differences_shown = 20;

std::filesystem::path cross_image() {
  return std::filesystem::path(QUARVEL_TARGET_DIR) / "quarvel-cross.elf";
}

// Lists the titles in the order the image's main prints them; section() takes the next entry as
// the end of a section, and the tests address sections by index. With four scenarios the window
// tables are index 4 and the number formats index 5. Each title ends in \r and callers append the
// \n that the image's puts adds.
std::vector<std::string> section_titles() {
  std::vector<std::string> titles;
  for (const CrossScenario& scenario : cross_scenarios) {
    titles.emplace_back(scenario.title);
  }
  titles.emplace_back(window_tables_title);
  titles.emplace_back(format_probe_title);
  return titles;
}

// The image runs once per test process; every test reads the same run.
class CrossCheckTest : public testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so run() never starts QEMU on an image that
  // does not exist.
  void SetUp() override {
    if (!std::filesystem::exists(cross_image())) {
      GTEST_SKIP() << cross_image().string()
                   << " does not exist: build the firmware first (cmake --preset target && "
                      "cmake --build --preset target)";
    }
  }

  // The local static is initialised by the first caller. If starting the emulator throws, it stays
  // uninitialised and the next call tries again.
  static const EmulatorRun& run() {
    static const EmulatorRun result =
        run_on_mps2_an386(QUARVEL_QEMU_SYSTEM_ARM, cross_image(), time_limit_seconds);
    return result;
  }

  // The text after the title line of the given section up to the next section's title.
  static std::string section(std::size_t index) {
    const std::vector<std::string> titles = section_titles();
    const std::string& console = run().console;
    // The title is matched together with its line end. For "== cross: tones ==" that makes 20
    // characters with \r\n, so a title found at offset 0 puts the body at offset 20.
    const std::string start_title = titles[index] + "\n";
    const std::size_t start = console.find(start_title);
    if (start == std::string::npos) {
      ADD_FAILURE() << "the emulator printed no section \"" << titles[index] << "\"";
      return {};
    }
    const std::size_t body = start + start_title.size();
    // The last section has no following title and runs to the end of the console text. If the
    // following title is missing, the rest of the text is returned as well, so the comparison
    // still has something to show.
    const std::size_t end =
        index + 1 < titles.size() ? console.find(titles[index + 1] + "\n", body) : console.size();
    return console.substr(body, end == std::string::npos ? std::string::npos : end - body);
  }

  // Both checks are non-fatal, so a length mismatch is reported along with the differences.
  // Comparing inside EXPECT_TRUE keeps googletest from printing both streams whole; the
  // description is built only on failure.
  static void expect_same_text(const std::string& host, const std::string& emulator) {
    EXPECT_EQ(host.size(), emulator.size()) << "stream lengths differ";
    EXPECT_TRUE(host == emulator) << describe_differences(host, emulator, "host", "emulator",
                                                          differences_shown);
  }
};

TEST_F(CrossCheckTest, ImageRunsToItsExitWithEverySectionInOrder) {
  // Checked first and fatally: a run that was stopped also has a non-zero exit status, which the
  // next check would put down to a fault in the image.
  ASSERT_FALSE(run().timed_out) << "QEMU did not finish within " << time_limit_seconds
                                << " s; its messages: " << run().diagnostics;
  EXPECT_EQ(0, run().exit_status) << "the image did not end with a successful semihosting exit "
                                     "(a fault or a failed start-up); QEMU's messages: "
                                  << run().diagnostics;
  std::size_t position = 0;
  for (const std::string& title : section_titles()) {
    // Each search starts where the previous title was found, so a title that appears only before
    // its predecessor counts as missing.
    position = run().console.find(title + "\n", position);
    ASSERT_NE(std::string::npos, position) << "section \"" << title << "\" missing or out of order";
  }
}

// A scenario's section: the report stream, then the same run's values as bit patterns.
class ScenarioCrossCheck : public CrossCheckTest, public testing::WithParamInterface<std::size_t> {
 protected:
  // The parameter indexes cross_scenarios and the section titles alike, which holds because the
  // scenarios' titles come first in section_titles().
  const CrossScenario& scenario() const { return cross_scenarios[GetParam()]; }

  // Cuts the section at the marker line, which belongs to neither half. Without a marker the whole
  // text counts as the report stream and the bit pattern half is empty, so both callers still get
  // a comparison after the recorded failure.
  std::string emulator_part(bool bit_patterns) const {
    const std::string text = section(GetParam());
    const std::string marker = std::string(bit_patterns_title) + "\n";
    const std::size_t split = text.find(marker);
    if (split == std::string::npos) {
      ADD_FAILURE() << "the emulator's section has no bit patterns line";
      return bit_patterns ? std::string() : text;
    }
    return bit_patterns ? text.substr(split + marker.size()) : text.substr(0, split);
  }
};

TEST_P(ScenarioCrossCheck, StreamEqualsHostReference) {
  // The host side gets all frames at once, while the cycle count leaves out the learning frames:
  // the 23 frames of the first scenario give 13 detection cycles.
  const std::vector<Sample> samples =
      generate_frames(std::span<const FrameSpec>(scenario().frames, scenario().frame_count));
  expect_same_text(reference_stream(samples, detection_cycles(scenario())), emulator_part(false));
}

TEST_P(ScenarioCrossCheck, ValuesAgreeToTheLastBit) {
  StreamText host;
  BitPatternPrinter<StreamText> bits(host);
  // A frame source moves forward with each call and cannot rewind, so this run needs a fresh one,
  // as does the image's second run of the scenario.
  ScenarioFrames frames(scenario());
  run_monitor(frames, detection_cycles(scenario()), bits);
  expect_same_text(host.bytes(), emulator_part(true));
}

// The range excludes its upper bound: four scenarios give indices 0 to 3. A scenario added to the
// table gets both tests without a change here.
INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioCrossCheck,
                         testing::Range<std::size_t>(0, std::size(cross_scenarios)));

TEST_F(CrossCheckTest, WindowTablesAgreeToTheLastBit) {
  StreamText host;
  print_window_tables(host);
  // The index just past the scenarios is that of the window tables.
  expect_same_text(host.bytes(), section(std::size(cross_scenarios)));
}

TEST_F(CrossCheckTest, NumberFormatsPrintAlike) {
  StreamText host;
  print_format_probes(host);
  // This is the last section, so anything the image printed after the probes would take part in
  // the comparison.
  expect_same_text(host.bytes(), section(std::size(cross_scenarios) + 1));
}

}  // namespace
}  // namespace quarvel::test
