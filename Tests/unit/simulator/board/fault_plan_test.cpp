#include "board/fault_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarvel::sim {
namespace {

using ::testing::HasSubstr;

TEST(FaultPlan, ParsesKindValueStartAndDuration) {
  using U = FaultStart::Unit;
  const struct {
    const char* text;
    FaultKind kind;
    U unit;
    std::uint64_t start;
    std::optional<Picoseconds> duration;
    std::uint32_t value;
  } cases[] = {
      {"sensor-absent", FaultKind::SensorAbsent, U::Time, 0, std::nullopt, 0},
      {"nack-register@300ms", FaultKind::RegisterNack, U::Time, 300 * kPicosPerMilli, {}, 0},
      {"nack-value@40us", FaultKind::ValueNack, U::Time, 40 * kPicosPerMicro, {}, 0},
      {"wrong-id=0x0a", FaultKind::WrongIdentity, U::Time, 0, {}, 0x0a},
      {"wrong-id=255@1s", FaultKind::WrongIdentity, U::Time, kPicosPerSecond, {}, 255},
      {"bus-busy@2.5s", FaultKind::BusBusy, U::Time, 2500 * kPicosPerMilli, {}, 0},
      {"clock-stretch@1.5ms+2us", FaultKind::ClockStretch, U::Time, 1500 * kPicosPerMicro,
       2 * kPicosPerMicro, 0},
      {"sensor-silent@sample:300", FaultKind::SensorSilent, U::Sample, 300, {}, 0},
      {"sensor-silent@sample:0+1s", FaultKind::SensorSilent, U::Sample, 0, kPicosPerSecond, 0},
      {"uart-stall@1s+50ms", FaultKind::UartStall, U::Time, kPicosPerSecond, 50 * kPicosPerMilli,
       0},
      {"hsi-never-ready@0.000000000001s", FaultKind::HsiNeverReady, U::Time, 1, {}, 0},
      {"pll-never-ready", FaultKind::PllNeverReady, U::Time, 0, {}, 0},
      // Ends at the virtual clock's last picosecond.
      {"bus-busy@18446744s+0.073709551615s", FaultKind::BusBusy, U::Time,
       18'446'744 * kPicosPerSecond, 73'709'551'615, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto fault = parse_fault(c.text, error);
    ASSERT_TRUE(fault.has_value()) << error;
    EXPECT_EQ(fault->kind, c.kind);
    EXPECT_EQ(fault->start.unit, c.unit);
    EXPECT_EQ(fault->start.value, c.start);
    EXPECT_EQ(fault->duration, c.duration);
    EXPECT_EQ(fault->value, c.value);
    EXPECT_EQ(error, "");
  }
}

TEST(FaultPlan, RejectsMalformedSpecsWithOneSentence) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "Unknown fault ''; the kinds are sensor-absent, nack-register"},
      {"sensor", "Unknown fault 'sensor'"},
      {"Bus-Busy", "Unknown fault"},
      {"bus-busy=3", "Fault 'bus-busy=3' takes no value"},
      {"wrong-id", "needs the identity byte"},
      {"wrong-id=", "needs the identity byte"},
      {"wrong-id=0x100", "needs the identity byte"},
      {"wrong-id=0xzz", "needs the identity byte"},
      {"bus-busy@", "Bad start in fault 'bus-busy@'"},
      {"bus-busy@2.5", "Bad start"},
      {"bus-busy@-1s", "Bad start"},
      {"bus-busy@1.s", "Bad start"},
      {"bus-busy@.5s", "Bad start"},
      {"bus-busy@1.2.3s", "Bad start"},
      {"bus-busy@1sec", "Bad start"},
      {"bus-busy@1.0000000000001s", "Bad start"},  // finer than a picosecond
      {"bus-busy@99999999s", "Bad start"},         // more picoseconds than a counter holds
      {"bus-busy@sample:", "Bad start"},
      {"bus-busy@sample:-3", "Bad start"},
      {"bus-busy@1s@2s", "Bad start"},
      {"uart-stall@1s+", "Bad duration in fault 'uart-stall@1s+'"},
      {"uart-stall@1s+0ms", "Bad duration"},
      {"uart-stall@1s+sample:3", "Bad duration"},
      {"bus-busy@18446745s",
       "Bad start in fault 'bus-busy@18446745s'; it is past the virtual "
       "clock's end at 18446744.073709551615 s, so give an earlier one"},
      {"bus-busy@99999999999999999999999us", "it is past the virtual clock's end"},
      {"uart-stall@1s+18446745s",
       "Bad duration in fault 'uart-stall@1s+18446745s'; it is past "
       "the virtual clock's end"},
      {"uart-stall@2s+18446743s",
       "Fault 'uart-stall@2s+18446743s' ends too late: its end is "
       "past the virtual clock's end at 18446744.073709551615 s; give "
       "a shorter duration"},
      {"bus-busy@18446744s+0.073709551616s", "ends too late"},
      {std::string("bus-busy\0@1s", 12), "Unknown fault 'bus-busy\\0@1s'"},
      {"\xEF\xBB\xBF"
       "bus-busy",
       "Unknown fault '\\xEF\\xBB\\xBFbus-busy'"},
      {"bus-busy@1s" + std::string(1000, '0'), "Bad start in fault 'bus-busy@1s000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(parse_fault(c.text, error), std::nullopt);
    EXPECT_THAT(error, HasSubstr(c.message));
    EXPECT_THAT(error, testing::EndsWith("."));
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_LT(error.size(), 300U);
  }
}

TEST(FaultPlan, VirtualTimesFitTheClockOrSayTheyDoNot) {
  const struct {
    const char* text;
    std::optional<Picoseconds> value;
    bool past_clock_end;
  } cases[] = {
      {"2.5ms", 2'500 * kPicosPerMicro, false},
      {"18446744s", 18'446'744 * kPicosPerSecond, false},
      {"18446744.073709551615s", ~Picoseconds{0}, false},
      {"18446744.073709551616s", std::nullopt, true},
      {"18446745s", std::nullopt, true},
      {"18446744073709552ms", std::nullopt, true},
      {"99999999999999999999999s", std::nullopt, true},  // more digits than the parse holds
      {"1.5", std::nullopt, false},
      {"1.0000000000001s", std::nullopt, false},
      {"99999999999999999999999.xs", std::nullopt, false},  // bad text before too large
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bool past_clock_end = !c.past_clock_end;
    EXPECT_EQ(parse_virtual_time(c.text, past_clock_end), c.value);
    EXPECT_EQ(past_clock_end, c.past_clock_end);
  }
}

TEST(FaultPlan, EveryKindParsesFromItsOwnName) {
  for (int k = 0; k <= static_cast<int>(FaultKind::PllNeverReady); ++k) {
    const auto kind = static_cast<FaultKind>(k);
    std::string text(fault_kind_name(kind));
    SCOPED_TRACE(text);
    if (kind == FaultKind::WrongIdentity)
      text += "=0x11";
    std::string error;
    const auto fault = parse_fault(text, error);
    ASSERT_TRUE(fault.has_value()) << error;
    EXPECT_EQ(fault->kind, kind);
  }
}

}  // namespace
}  // namespace quarvel::sim
