// --sensor-signal SPEC: good specs give the settings they say, bad ones one clear sentence.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>

#include "core/text_excerpt.h"
#include "devices/signal_spec.h"

namespace quarvel::sim {
namespace {

using ::testing::HasSubstr;

SignalSettings expect_parsed(const std::string& text) {
  std::string error;
  const auto settings = parse_signal_spec(text, error);
  EXPECT_TRUE(settings) << text << ": " << error;
  return settings.value_or(SignalSettings{});
}

TEST(SignalSpec, GoodSpecs) {
  {
    SignalSettings want;
    want.axes[2].offset = 16384.0;
    want.axes_after = want.axes;
    EXPECT_EQ(expect_parsed("z=16384"), want);
  }
  {
    SignalSettings want;
    want.seed = 7;
    want.axes[0] = {-120.0, {}, 20.0};
    want.axes[2] = {16384.0, {{60.0, 800.0}, {60.0, 100.0}}, 30.0};
    want.axes_after = want.axes;
    EXPECT_EQ(expect_parsed("seed=7;z=16384+60Hz:800+noise:30+60Hz:100;x=-120+noise:20"), want);
    EXPECT_EQ(expect_parsed(" x = -120 + noise:20 ; seed=7;z=60Hz:800+60Hz:100+noise:30+16384 "),
              want);
  }
  {
    SignalSettings want;
    want.axes[1] = {-12.5, {{0.25, 3.0}}, 0.0};
    want.axes[2].offset = 100.0;
    want.switch_at = 20 * kPicosPerSecond;
    want.axes_after = want.axes;
    want.axes_after[2] = {200.0, {{75.0, 3000.0}}, 0.0};
    EXPECT_EQ(expect_parsed("y=-12.5+0.25Hz:3;z=100;after=20s;z=200+75Hz:3000"), want);
  }
  {
    SignalSettings want;  // the ends of each range
    want.axes[0] = {-32768.0, {{1e6, 65535.0}}, 65535.0};
    want.axes[1] = {32767.0, {}, 0.0};
    want.switch_at = 18'446'744 * kPicosPerSecond;
    want.axes_after = want.axes;
    EXPECT_EQ(expect_parsed("x=-32768+1000000Hz:65535+noise:65535;y=32767;after=18446744s"), want);
  }
  {
    SignalSettings want;
    want.switch_at = 1'500 * kPicosPerMicro;
    want.axes_after[0].offset = 3.0;
    EXPECT_EQ(expect_parsed("after=1.5ms;x=3"), want);
    want.switch_at = 250 * kPicosPerMicro;
    EXPECT_EQ(expect_parsed("after=250us;x=3"), want);
  }
}

TEST(SignalSpec, BadSpecsNameTheBadPart) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "The signal is empty"},
      {"z=1;;x=2", "empty item"},
      {"z=1;", "empty item"},
      {"w=3", "Unknown item 'w=3'"},
      {"z", "Unknown item 'z'"},
      {"xy=1", "Unknown item 'xy=1'"},
      {"seed=abc", "Bad seed 'abc'"},
      {"seed=-1", "Bad seed '-1'"},
      {"seed=1;seed=2", "seed= twice"},
      {"after=20;z=1", "Bad time '20'"},
      {"after=-1s", "Bad time '-1s'"},
      {"after=1s;after=2s", "after= twice"},
      {"z=1;z=2", "axis z twice"},
      {"z=1;after=1s;z=2;z=3", "axis z twice"},
      {"z=abc", "Bad term 'abc' for axis z"},
      {"y=1e3", "Bad term '1e3' for axis y"},
      {"x=nan", "Bad term 'nan'"},
      {"z=1++2", "Bad term '' for axis z"},
      {"z=0Hz:5", "Bad tone '0Hz:5'"},
      {"z=60Hz:-5", "Bad tone '60Hz:-5'"},
      {"z=60Hz:", "Bad tone '60Hz:'"},
      {"z=noise:-1", "Bad noise 'noise:-1'"},
      {"z=1+2", "second offset '2'"},
      {"after=18446745s;z=1",
       "Bad time '18446745s' in after=; give a number with the unit s, ms "
       "or us, e.g. after=20s, up to the virtual clock's end at 18446744 s"},
      {"z=32768", "Offset '32768' for axis z is out of range; give -32768 to 32767 counts"},
      {"z=-32769", "Offset '-32769' for axis z is out of range"},
      {"z=" + std::string(300, '9'), "Offset '" + std::string(kExcerptBytes, '9') + "'... for"},
      {"z=60Hz:65536",
       "Bad tone '60Hz:65536' for axis z; give a frequency above 0 and up to "
       "1000000 Hz and an amplitude from 0 to 65535 counts"},
      {"z=1000001Hz:1", "Bad tone '1000001Hz:1'"},
      {"z=" + std::string(400, '9') + "Hz:1", "Bad tone '999"},
      {"z=noise:65536",
       "Bad noise 'noise:65536' for axis z; give its standard deviation from 0 "
       "to 65535 counts"},
      {"z=1\r", "Bad term '1\\r'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(parse_signal_spec(c.text, error));
    EXPECT_THAT(error, HasSubstr(c.error));
    EXPECT_TRUE(error.ends_with('.'));
    EXPECT_LT(error.size(), 300U);
  }
}

TEST(DefaultScenario, LearnsASmoothMachineThenRingsInsideTheBand) {
  const SignalSettings s = default_scenario();
  // Learning takes about 12 s; the fault begins once detection is under way.
  ASSERT_TRUE(s.switch_at);
  EXPECT_GE(*s.switch_at, 15 * kPicosPerSecond);
  EXPECT_LE(*s.switch_at, 30 * kPicosPerSecond);
  // At 230 to 280 samples a second the band (bins 50 to 111) always covers 55 to 99 Hz; the
  // new tones sit there and are stronger than anything learned in the band.
  double learned_peak = 0.0;
  for (const Tone& t : s.axes[2].tones) {
    if (t.frequency_hz > 45.0 && t.frequency_hz < 125.0) {
      learned_peak = std::max(learned_peak, t.amplitude);
    }
  }
  int strong_new = 0;
  for (const Tone& t : s.axes_after[2].tones) {
    if (t.frequency_hz >= 55.0 && t.frequency_hz <= 99.0 && t.amplitude > 4 * learned_peak) {
      ++strong_new;
    }
    EXPECT_LT(t.frequency_hz, 125.0) << "no tone above the sampling's Nyquist frequency";
  }
  EXPECT_GE(strong_new, 1);
  SignalGenerator g(s);
  EXPECT_NEAR(g.sample_at(0, 0).z, 16384, 200);  // gravity on z
}

}  // namespace
}  // namespace quarvel::sim
