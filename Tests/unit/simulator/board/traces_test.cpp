#include "board/traces.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quarvel::sim {
namespace {

TEST(Traces, StampsAreMillisecondsWithMicrosecondDigits) {
  EXPECT_EQ(trace_stamp(0), "0.000");
  EXPECT_EQ(trace_stamp(999'999), "0.000");  // below a microsecond
  EXPECT_EQ(trace_stamp(kPicosPerMicro), "0.001");
  EXPECT_EQ(trace_stamp(200'145 * kPicosPerMicro + 999'999), "200.145");
  EXPECT_EQ(trace_stamp(3600 * kPicosPerSecond), "3600000.000");
}

TEST(Traces, LinesCarryStampAndText) {
  std::ostringstream out;
  LineTrace trace(out);
  trace.line(200'145 * kPicosPerMicro, "S D4 A 0F A Sr D5 A 22 NA P");
  trace.line(1'500 * kPicosPerMicro, "1");
  EXPECT_EQ(out.str(), "200.145 S D4 A 0F A Sr D5 A 22 NA P\n1.500 1\n");
}

TEST(Traces, ExceptionsAreNamedByNumber) {
  using Kind = ExceptionEvent::Kind;
  EXPECT_EQ(exception_trace_text({Kind::Entry, 15, 0x08000100, 0}), "entry 15 SysTick");
  EXPECT_EQ(exception_trace_text({Kind::Return, 15, 0x08000100, 0}), "return 15 SysTick");
  EXPECT_EQ(exception_trace_text({Kind::Entry, 3, 0, 0}), "entry 3 HardFault");
  EXPECT_EQ(exception_trace_text({Kind::Entry, 2, 0, 0}), "entry 2 NMI");
  EXPECT_EQ(exception_trace_text({Kind::Entry, 11, 0, 0}), "entry 11 SVCall");
  EXPECT_EQ(exception_trace_text({Kind::Entry, 56, 0, 0}), "entry 56 IRQ 40");
}

}  // namespace
}  // namespace quarvel::sim
