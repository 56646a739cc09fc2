// ADC1 (RM0368 section 11) driven through its registers with no CPU, on HSI (16 MHz, PCLK2 =
// HCLK): conversion times from SMPR, RES and ADCPRE, the codes of known inputs and of the
// internal channels with the datasheet's typical figures, the regular sequence with EOC and OVR,
// and the --adc option's grammar.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "benches/error_messages.h"
#include "board/board_description.h"
#include "board/chip.h"
#include "devices/analog_inputs.h"
#include "peripherals/adc.h"

namespace quarvel::sim {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr std::uint32_t kSr = 0x00, kCr1 = 0x04, kCr2 = 0x08, kSmpr1 = 0x0C, kSmpr2 = 0x10,
                        kSqr1 = 0x2C, kSqr3 = 0x34, kDr = 0x4C, kCcr = 0x304;
constexpr std::uint32_t kEoc = 1U << 1, kStrt = 1U << 4, kOvr = 1U << 5;
constexpr std::uint32_t kScan = 1U << 8, kEocie = 1U << 5;
constexpr std::uint32_t kAdon = 1U << 0, kCont = 1U << 1, kEocs = 1U << 10, kAlign = 1U << 11,
                        kSwstart = 1U << 30;
constexpr std::uint32_t kTsvrefe = 1U << 23, kVbate = 1U << 22;
constexpr std::uint32_t res(unsigned bits) {
  return ((12U - bits) / 2U) << 24;
}
constexpr std::uint32_t adcpre(unsigned divider) {
  return (divider / 2U - 1U) << 16;
}

struct AdcBench {
  explicit AdcBench(const std::string& inputs = "") {
    std::string error;
    if (!inputs.empty()) {
      adc.set_inputs(*parse_analog_inputs(inputs, error));
    }
    adc.write(kCr2, kAdon, 4);
  }
  // One conversion of `channel` started by SWSTART; returns the cycles until EOC and DR.
  std::pair<Cycles, std::uint32_t> convert(unsigned channel, std::uint32_t cr1 = 0,
                                           std::uint32_t cr2 = 0) {
    adc.write(kCr1, cr1, 4);
    adc.write(kSqr3, channel, 4);
    const Cycles start = timeline.now();
    adc.write(kCr2, kAdon | cr2 | kSwstart, 4);
    while ((adc.read(kSr, 4) & kEoc) == 0 && timeline.now() - start < 100'000) {
      timeline.run_until(timeline.now() + 1);
    }
    return {timeline.now() - start, adc.read(kDr, 4)};
  }
  std::vector<std::string> errors() const { return testing::error_messages(diagnostics); }

  Timeline timeline;
  Diagnostics diagnostics{timeline};
  std::vector<std::pair<int, bool>> irq_changes;
  Chip chip{timeline, diagnostics, board_peripherals({"RCC", "ADC1"}),
            [this](int irq, bool high) { irq_changes.emplace_back(irq, high); }};
  Adc& adc = chip.get<Adc>("ADC1");
};

TEST(Adc, ConversionTakesTheSamplingTimePlusTheResolutionInAdcClocks) {
  struct Case {
    unsigned channel;
    std::uint32_t smpr_code;  // SMPx of the channel
    unsigned bits, divider;
    Cycles cycles;  // (sampling + bits) ADC clocks of `divider` core cycles (PCLK2 = HCLK)
  };
  const Case cases[] = {
      {0, 0, 12, 2, (3 + 12) * 2},   {5, 1, 12, 2, (15 + 12) * 2}, {9, 7, 12, 8, (480 + 12) * 8},
      {10, 3, 10, 4, (56 + 10) * 4}, {15, 6, 8, 6, (144 + 8) * 6}, {17, 4, 6, 2, (84 + 6) * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("channel " + std::to_string(c.channel));
    AdcBench b("PA0=dc:1V");
    const std::uint32_t smpr = c.channel < 10 ? kSmpr2 : kSmpr1;
    b.adc.write(smpr, c.smpr_code << (3 * (c.channel % 10)), 4);
    b.adc.write(kCcr, adcpre(c.divider) | kTsvrefe, 4);
    EXPECT_EQ(b.convert(c.channel, res(c.bits)).first, c.cycles);
    EXPECT_THAT(b.errors(), ::testing::IsEmpty());
  }
}

TEST(Adc, CodesFollowTheInputsAndTheDatasheetsTypicalFigures) {
  struct Case {
    const char* what;
    unsigned channel;
    std::uint32_t cr1, cr2, ccr;
    std::uint32_t code;  // floor(V / 3.3 V x 2^bits), at most 2^bits - 1, then aligned
  };
  const Case cases[] = {
      {"PA0 at 1.65 V", 0, 0, 0, 0, 2048},
      {"PC1 at 0.4 V", 11, 0, 0, 0, 496},
      {"PB1 at 3.3 V: full scale", 9, 0, 0, 0, 4095},
      {"PA1 not given: 0 V", 1, 0, 0, 0, 0},
      {"PA0, 8 bits", 0, res(8), 0, 0, 128},
      {"PA0, left aligned", 0, 0, kAlign, 0, 2048U << 4},
      {"PA0, 6 bits left aligned on the byte", 0, res(6), kAlign, 0, 32U << 2},
      {"VREFINT, 1.21 V", 17, 0, 0, kTsvrefe, 1501},
      {"temperature sensor, V25 0.76 V", 18, 0, 0, kTsvrefe, 943},
      {"VBAT / 4, VBAT 3.3 V", 18, 0, 0, kVbate | kTsvrefe, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdcBench b("PA0=dc:1.65V,PC1=dc:0.4V,PB1=dc:3.3V");
    b.adc.write(kCcr, c.ccr, 4);
    EXPECT_EQ(b.convert(c.channel, c.cr1, c.cr2).second, c.code);
    EXPECT_THAT(b.errors(), ::testing::IsEmpty());
  }
}

TEST(Adc, InternalChannelsWithTheirSourceOffAreReported) {
  const struct {
    unsigned channel;
    const char* reported;
  } cases[] = {
      {17, "set CCR.TSVREFE"},
      {16, "not connected on the STM32F401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    AdcBench b;
    EXPECT_EQ(b.convert(c.channel).second, 0U);
    ASSERT_EQ(b.errors().size(), 1U);
    EXPECT_THAT(b.errors()[0], HasSubstr(c.reported));
  }
}

// SQ1..SQ3 = channels 0, 9, 11 with SCAN, 15 ADC clocks of 2 cycles each.
TEST(Adc, ScanConvertsTheSequenceAndEocFollowsEocs) {
  struct Case {
    const char* what;
    std::uint32_t cr2;
    std::vector<Cycles> eoc_at;  // cycles from SWSTART at which EOC is seen set
    std::vector<std::uint32_t> data;
  };
  const Case cases[] = {
      {"EOCS: after each conversion", kEocs, {30, 60, 90}, {2048, 4095, 496}},
      {"no EOCS: at the end of the sequence", 0, {90}, {496}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdcBench b("PA0=dc:1.65V,PC1=dc:0.4V,PB1=dc:3.3V");
    b.adc.write(kCr1, kScan, 4);
    b.adc.write(kSqr1, 2U << 20, 4);  // L = 2: three conversions
    b.adc.write(kSqr3, 0U | (9U << 5) | (11U << 10), 4);
    const Cycles start = b.timeline.now();
    b.adc.write(kCr2, kAdon | c.cr2 | kSwstart, 4);
    EXPECT_EQ(b.adc.read(kCr2, 4) & kSwstart, 0U);  // cleared as the conversion starts
    EXPECT_EQ(b.adc.read(kSr, 4), kStrt);
    std::vector<Cycles> eoc_at;
    std::vector<std::uint32_t> data;
    while (b.timeline.now() - start < 200) {
      b.timeline.run_until(b.timeline.now() + 1);
      if ((b.adc.read(kSr, 4) & kEoc) != 0) {
        eoc_at.push_back(b.timeline.now() - start);
        data.push_back(b.adc.read(kDr, 4));  // the read clears EOC
      }
    }
    EXPECT_THAT(eoc_at, ElementsAreArray(c.eoc_at));
    EXPECT_THAT(data, ElementsAreArray(c.data));
    EXPECT_EQ(b.adc.read(kSr, 4) & kOvr, 0U);
  }
}

TEST(Adc, ContinuousConversionsNotReadSetOvrAndRaiseTheInterrupt) {
  AdcBench b("PA0=dc:1.65V");
  b.adc.write(kCr1, kEocie | (1U << 26), 4);  // EOCIE, OVRIE
  b.adc.write(kCr2, kAdon | kCont | kEocs | kSwstart, 4);
  b.timeline.run_until(b.timeline.now() + 30);
  EXPECT_EQ(b.adc.read(kSr, 4) & (kEoc | kOvr), kEoc);
  EXPECT_EQ(b.irq_changes, (std::vector<std::pair<int, bool>>{{18, true}}));
  b.timeline.run_until(b.timeline.now() + 30);  // the next conversion ends with EOC still set
  EXPECT_EQ(b.adc.read(kSr, 4) & (kEoc | kOvr), kEoc | kOvr);
  b.timeline.run_until(b.timeline.now() + 300);  // and the sequence has stopped
  b.adc.write(kSr, 0, 4);
  b.timeline.run_until(b.timeline.now() + 300);
  EXPECT_EQ(b.adc.read(kSr, 4) & (kEoc | kOvr), 0U);
}

TEST(Adc, SwstartWithAdonClearStartsNothingAndIsReported) {
  AdcBench b;
  b.adc.write(kCr2, 0, 4);
  b.adc.write(kCr2, kSwstart, 4);
  b.timeline.run_until(b.timeline.now() + 1000);
  EXPECT_EQ(b.adc.read(kSr, 4), 0U);
  ASSERT_EQ(b.errors().size(), 1U);
  EXPECT_THAT(b.errors()[0], HasSubstr("ADON is clear"));
}

TEST(AdcOption, ParsesPinLevelsAndRefusesWhatItDoesNotKnow) {
  std::string error;
  const std::optional<AnalogInputs> inputs = parse_analog_inputs("PA0=dc:1.65V,PC5=dc:3V", error);
  ASSERT_TRUE(inputs) << error;
  EXPECT_DOUBLE_EQ(inputs->volts[0], 1.65);
  EXPECT_DOUBLE_EQ(inputs->volts[15], 3.0);
  EXPECT_DOUBLE_EQ(inputs->volts[1], 0.0);
  for (const char* bad : {"PA8=dc:1V", "PA0=dc:3.4V", "PA0=dc:-1V", "PA0=1V", "PA0=dc:1",
                          "PD0=dc:1V", "PA0=dc:1V,", "PA0=dc:1e0V"}) {
    SCOPED_TRACE(bad);
    error.clear();
    EXPECT_FALSE(parse_analog_inputs(bad, error));
    EXPECT_THAT(error, HasSubstr("PIN=dc:VOLTSV"));
  }
}

}  // namespace
}  // namespace quarvel::sim
