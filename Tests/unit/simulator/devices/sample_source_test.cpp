// Recordings (CSV of raw counts) and the seeded signal generator.
#include <sys/stat.h>

#include <gmock/gmock.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benches/i2c_bus_fixture.h"
#include "devices/sample_source.h"

namespace quarvel::sim {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

constexpr Picoseconds kMs = kPicosPerMilli;

TEST(Recording, ReadsSamplesSkippingHeaderCommentsAndBlankLines) {
  std::string error;
  auto rec = Recording::parse("# bench run 3\r\nx,y,z\r\n 1, -2 ,3\r\n\r\n-32768,32767,0\n# end",
                              "bench.csv", error);
  ASSERT_TRUE(rec) << error;
  ASSERT_EQ(rec->size(), 2U);
  EXPECT_EQ(rec->sample_at(0, 0), (Sample{1, -2, 3}));
  EXPECT_EQ(rec->sample_at(0, 1), (Sample{-32768, 32767, 0}));
  EXPECT_EQ(rec->sample_at(5 * kMs, 2), (Sample{1, -2, 3}));  // loops from its start
  EXPECT_EQ(rec->sample_at(0, 7), (Sample{-32768, 32767, 0}));
}

TEST(Recording, BadTextGivesOneSentenceNamingTheFileAndLine) {
  const struct {
    std::string text;
    std::string names;
  } cases[] = {
      {"", "holds no samples"},
      {"# nothing\n\n", "holds no samples"},
      {"x,y,z\n", "holds no samples"},
      {"1,2\n", "line 1 ('1,2')"},
      {"1,2,3\n4,5,6,7\n", "line 2 ('4,5,6,7')"},
      {"1,2,32768\n", "line 1"},
      {"1,2,-32769\n", "line 1"},
      {"1,2,3\nx,y,z\n", "line 2"},  // a header only before the first sample
      {"x,y,z\n1,2,3\n1.5,2,3\n", "line 3"},
      {"1,,3\n", "line 1"},
      {std::string("1,2\0,3\n", 7), "line 1 ('1,2\\0,3')"},  // a NUL does not cut it short
      {"\xEF\xBB\xBF"
       "1,2,3\n",
       "line 1 ('\\xEF\\xBB\\xBF1,2,3')"},     // a byte-order mark
      {"1,2,3\r\r\n", "line 1 ('1,2,3\\r')"},  // a stray CR
      {"1,2," + std::string(1'000'000, '3'), "line 1 ('1,2,3333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(Recording::parse(c.text, "run.csv", error));
    EXPECT_THAT(error, AllOf(HasSubstr("'run.csv'"), HasSubstr(c.names)));
    EXPECT_LT(error.size(), 250U) << "quotes an excerpt of the line, not all of it";
  }
}

TEST(Recording, LoadsAFileAndNamesAnUnreadableOne) {
  const auto dir = std::filesystem::temp_directory_path() / "quarvel_recording_test";
  std::filesystem::create_directories(dir);
  const auto file = dir / "good.csv";
  std::ofstream(file) << "x,y,z\n10,20,30\n";
  std::string error;
  auto rec = Recording::load(file.string(), error);
  ASSERT_TRUE(rec) << error;
  EXPECT_EQ(rec->sample_at(0, 0), (Sample{10, 20, 30}));

  EXPECT_FALSE(Recording::load((dir / "missing.csv").string(), error));
  EXPECT_THAT(error, AllOf(HasSubstr("missing.csv"), HasSubstr("No such file")));
  EXPECT_FALSE(Recording::load(dir.string(), error));
  EXPECT_THAT(error, HasSubstr("it is a directory"));
  std::filesystem::remove_all(dir);
}

TEST(Recording, RefusesFilesThatAreNoRecordingBeforeReadingThem) {
  const auto dir = std::filesystem::temp_directory_path() / "quarvel_recording_special_test";
  std::filesystem::create_directories(dir);
  const auto fifo = dir / "fifo.csv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir / "big.csv";
  std::ofstream(big).close();
  std::filesystem::resize_file(big, (Recording::kLimitMib << 20) + 1);  // sparse
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {fifo.string(), "(it is a FIFO, not a regular file)"},  // without a writer: would block
      {"/dev/zero", "(it is a device, not a regular file)"},  // would fill the memory
      {big.string(), "(it is larger than 64 MiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(Recording::load(c.path, error));
    EXPECT_THAT(error, AllOf(HasSubstr("Cannot read the recording '" + c.path + "' "),
                             HasSubstr(c.message), HasSubstr("of at most 64 MiB.")));
  }
  std::filesystem::remove_all(dir);
}

SignalSettings noisy(std::uint64_t seed) {
  SignalSettings s;
  s.seed = seed;
  s.axes[0] = {0.0, {}, 30.0};
  s.axes[1] = {-500.0, {{13.0, 200.0}}, 5.0};
  s.axes[2] = {16384.0, {{60.0, 800.0}, {95.0, 300.0}}, 30.0};
  return s;
}

std::vector<Sample> run(SignalGenerator& g, int count) {
  std::vector<Sample> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(g.sample_at(static_cast<Picoseconds>(i) * 4 * kMs, static_cast<unsigned>(i)));
  }
  return out;
}

TEST(SignalGenerator, SameSeedSameSamplesInAnyOrder) {
  SignalGenerator a(noisy(7));
  SignalGenerator b(noisy(7));
  SignalGenerator other(noisy(8));
  const auto forwards = run(a, 200);
  EXPECT_EQ(forwards, run(b, 200));
  EXPECT_NE(forwards, run(other, 200));
  SignalGenerator c(noisy(7));
  EXPECT_EQ(c.sample_at(150 * 4 * kMs, 150), forwards[150]);  // no hidden state
  EXPECT_EQ(c.sample_at(3 * 4 * kMs, 3), forwards[3]);
}

TEST(SignalGenerator, TonesOffsetsRoundingAndClamping) {
  SignalSettings s;
  s.axes[0] = {1000.0, {{60.0, 800.0}}, 0.0};
  s.axes[1] = {2.5, {}, 0.0};
  s.axes[2] = {40000.0, {}, 0.0};
  SignalGenerator g(s);
  EXPECT_EQ(g.sample_at(0, 0), (Sample{1000, 3, 32767}));
  // A quarter and three quarters of a 60 Hz period.
  EXPECT_EQ(g.sample_at(kPicosPerSecond / 240, 1).x, 1800);
  EXPECT_EQ(g.sample_at(3 * kPicosPerSecond / 240, 2).x, 200);
  // Phase kept exact after an hour: 216000 whole periods later.
  EXPECT_EQ(g.sample_at(3600 * kPicosPerSecond + kPicosPerSecond / 240, 3).x, 1800);
  s.axes[1].offset = -2.5;
  s.axes[2].offset = -40000.0;
  SignalGenerator h(s);
  EXPECT_EQ(h.sample_at(0, 0).y, -3);
  EXPECT_EQ(h.sample_at(0, 0).z, -32768);
}

TEST(SignalGenerator, NoiseHasTheGivenSpread) {
  SignalSettings s;
  s.axes[2] = {0.0, {}, 30.0};
  SignalGenerator g(s);
  double sum = 0.0;
  double squares = 0.0;
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) {
    const double z = g.sample_at(0, static_cast<unsigned>(i)).z;
    sum += z;
    squares += z * z;
  }
  const double mean = sum / kCount;
  EXPECT_NEAR(mean, 0.0, 1.0);
  EXPECT_NEAR(std::sqrt(squares / kCount - mean * mean), 30.0, 1.0);
}

TEST(SignalGenerator, SwitchesToTheSecondSettingsAtTheirTime) {
  SignalSettings s;
  s.axes[2].offset = 100.0;
  s.switch_at = 20 * kPicosPerSecond;
  s.axes_after = s.axes;
  s.axes_after[2].offset = -100.0;
  SignalGenerator g(s);
  EXPECT_EQ(g.sample_at(20 * kPicosPerSecond - 1, 0).z, 100);
  EXPECT_EQ(g.sample_at(20 * kPicosPerSecond, 1).z, -100);
}

}  // namespace
}  // namespace quarvel::sim
