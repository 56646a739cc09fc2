#include "plot/plot_renderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "parse_all.h"
#include "plot/panels.h"
#include "stream_builder.h"

namespace quarvel::view {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// A run with zero-power bins and a NaN score, the values a plot must cope with.
PlotData awkward_run() {
  stream::testing::FloatSpectrum values = stream::testing::spectrum(3);
  values[5] = -std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  values[60] = nan;
  const std::string bytes = stream::testing::typical_stream(6).bytes +
                            stream::testing::detection_record(values, nan, nan);
  PlotData data;
  for (const auto& record : stream::testing::parse_all(bytes).records) {
    data.add(record);
  }
  return data;
}

class PlotFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quarvel-plot-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PlotFile, WritesEachFormatAtTheRequestedSize) {
  const PlotData data = awkward_run();
  ASSERT_EQ(data.cycles.size(), 7U);
  PlotPage page;
  page.width = 1000;
  page.height = 700;
  page.title = "test";
  page.sample_rate = 1000.0;

  write_plot((dir_ / "plot.png").string(), page, data);
  const std::string png = read_file(dir_ / "plot.png");
  ASSERT_GT(png.size(), 24U);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(png, 16), 1000U);
  EXPECT_EQ(big_endian(png, 20), 700U);

  write_plot((dir_ / "plot.svg").string(), page, data);
  const std::string svg = read_file(dir_ / "plot.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("width=\"1000pt\" height=\"700pt\""), std::string::npos);

  write_plot((dir_ / "plot.PDF").string(), page, data);
  const std::string pdf = read_file(dir_ / "plot.PDF");
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_NE(pdf.find("/MediaBox [ 0 0 1000 700 ]"), std::string::npos);
}

TEST_F(PlotFile, DrawsAStreamWithoutRecordsAsEmptyPanels) {
  PlotPage page;
  write_plot((dir_ / "empty.png").string(), page, PlotData{});
  EXPECT_GT(fs::file_size(dir_ / "empty.png"), 1000U);
}

TEST_F(PlotFile, RefusesAnUnknownFormatAndAnUnwritablePath) {
  EXPECT_THROW(write_plot((dir_ / "plot.gif").string(), PlotPage{}, PlotData{}),
               std::runtime_error);
  EXPECT_THROW(write_plot((dir_ / "missing" / "plot.png").string(), PlotPage{}, PlotData{}),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(dir_ / "plot.gif"));
}

// The bin axis ends at the Nyquist bin, whose frequency is half the rate; with the mirror it
// goes on to bin 255, and the frequencies over the mirrored half run back down as its bins do.
TEST(SpectrumAxes, EndAtNyquistOrShowTheMirrorRunningBack) {
  const Rect area{100, 50, 800, 300};
  const double rate = 229.22;
  struct Case {
    stream::BinRange bins;
    double last_bin;
  };
  for (const Case& c :
       {Case{stream::BinRange::OneSided, 128}, Case{stream::BinRange::WithMirror, 255}}) {
    SCOPED_TRACE(c.last_bin);
    const AxisSpec x = bin_axis(area, c.bins);
    EXPECT_DOUBLE_EQ(x.axis(c.last_bin), area.right());
    EXPECT_LE(x.ticks.back(), c.last_bin);
    const std::vector<AxisSpec> hz = frequency_axes(area, rate, c.bins);
    ASSERT_FALSE(hz.empty());
    // Every frequency axis puts b x rate / 256 Hz over bin b, or (256 - b) x rate / 256 over a
    // mirrored bin b, and none runs past half the rate.
    for (const AxisSpec& axis : hz) {
      for (const double tick : axis.ticks) {
        EXPECT_LE(tick, rate / 2);
      }
    }
    EXPECT_NEAR(hz[0].axis(rate / 2), x.axis(128), 1e-9);
    EXPECT_NEAR(hz[0].axis(30 * rate / 256), x.axis(30), 1e-9);
    if (c.bins == stream::BinRange::WithMirror) {
      ASSERT_EQ(hz.size(), 2U);
      EXPECT_NEAR(hz[1].axis(30 * rate / 256), x.axis(256 - 30), 1e-9);
      EXPECT_NEAR(hz[1].axis(rate / 256), area.right(), 1e-9);
    } else {
      EXPECT_EQ(hz.size(), 1U);
      EXPECT_NEAR(hz[0].axis(rate / 2), area.right(), 1e-9);
    }
  }
}

TEST(PlotData, KeepsTheLatestRunOnly) {
  const auto stream = stream::testing::typical_stream(3);
  PlotData data;
  for (const auto& record : stream::testing::parse_all(stream.bytes + stream.bytes).records) {
    data.add(record);
  }
  EXPECT_EQ(data.rows.size(), 13U);  // the second run: 10 learning + 3 detection
  EXPECT_EQ(data.cycles.size(), 3U);
  ASSERT_TRUE(data.reference);
  EXPECT_EQ(data.reference->number, 10);
  ASSERT_TRUE(data.score_ref);
}

}  // namespace
}  // namespace quarvel::view
