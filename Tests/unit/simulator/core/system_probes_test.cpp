// Probe programs of the System Control Space and the debug units as the ARMv7-M manual, PM0214
// and RM0368 give them: SysTick's COUNTFLAG cleared by each read of CTRL, NVIC_STIR pending an
// interrupt, DBGMCU's IDCODE and freeze registers, the MPU's registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "benches/core_program.h"

namespace quarvel::sim::testing {
namespace {

// SysTick counting core cycles from LOAD = 1000: the loop polls CTRL until COUNTFLAG shows,
// then CTRL is read twice more a few cycles later, long before the next wrap.
TEST(SystemProbes, EachReadOfSysTickCtrlClearsCountFlag) {
  BareCore core(R"(
reset:
    ldr r0, =0xE000E010
    ldr r1, =1000
    str r1, [r0, #4]      @ LOAD
    movs r1, #0
    str r1, [r0, #8]      @ VAL: start from the reload
    movs r1, #5           @ ENABLE | CLKSOURCE
    str r1, [r0]
poll:
    ldr r2, [r0]
    tst r2, #0x10000
    beq poll
    ldr r3, [r0]
    nop
    ldr r4, [r0]
    ldr r5, =0x20000000
    stm r5, {r2, r3, r4}
done:
    b done
)");
  core.run(100'000);
  EXPECT_NE(core.word(0x20000000U) & 0x10000U, 0U) << "the poll saw COUNTFLAG";
  EXPECT_EQ(core.word(0x20000004U) & 0x10000U, 0U) << "the poll's read cleared it";
  EXPECT_EQ(core.word(0x20000008U) & 0x10000U, 0U);
}

// The same with the wrap at every phase of a block of reads: whatever cycle the counter wraps
// at, only the first read after it sees COUNTFLAG.
TEST(SystemProbes, OnlyTheFirstReadAfterAWrapSeesCountFlag) {
  for (int load = 8; load < 40; ++load) {
    SCOPED_TRACE("LOAD " + std::to_string(load));
    BareCore core(R"(
reset:
    ldr r0, =0xE000E010
    ldr r1, =)" + std::to_string(load) +
                  R"(
    str r1, [r0, #4]
    movs r1, #0
    str r1, [r0, #8]
    movs r1, #5
    str r1, [r0]
    ldr r5, =0x20000000
    ldr r2, [r0]
)" + repeated("    ldr r3, [r0]\n    stmia r5!, {r3}\n", 24) +
                  R"(
done:
    b done
)");
    core.run(100'000);
    int seen = 0;
    for (std::uint32_t i = 0; i < 24; ++i) {
      const bool flag = (core.word(0x20000000U + 4 * i) & 0x10000U) != 0;
      EXPECT_FALSE(flag && i > 0 && (core.word(0x20000000U + 4 * (i - 1)) & 0x10000U) != 0)
          << "reads " << i - 1 << " and " << i << " both saw it";
      seen += flag ? 1 : 0;
    }
    EXPECT_GT(seen, 0) << "no read saw a wrap";
  }
}

// STIR pends the interrupt whose number is written, as ISPR would; a number past the chip's
// last interrupt pends nothing.
TEST(SystemProbes, StirPendsTheInterruptWritten) {
  BareCore core(R"(
reset:
    ldr r0, =0xE000E100
    movs r1, #0x18
    str r1, [r0]          @ ISER0: IRQ 3 and 4
    ldr r0, =0xE000EF00
    movs r1, #200
    str r1, [r0]          @ no such interrupt
    movs r1, #3
    str r1, [r0]          @ IRQ 3
    ldr r2, [r0]          @ reads as 0
    ldr r3, =0x20000004
    str r2, [r3]
done:
    b done
irq3:
    ldr r3, =0x20000000
    movs r2, #1
    str r2, [r3]
    bx lr
irq4:
    b irq4
)");
  core.run(100'000);
  EXPECT_EQ(core.entries(), std::vector<int>{16 + 3});
  EXPECT_EQ(core.word(0x20000000U), 1U) << "IRQ 3's handler ran";
  EXPECT_EQ(core.word(0x20000004U), 0U);
}

// DBGMCU: IDCODE gives the STM32F401xD/E (0x433) at revision Z; the freeze bits are held and
// reported, since the board does not freeze anything while halted.
TEST(SystemProbes, DbgmcuReadsTheChipsIdAndReportsFreezeBits) {
  BareCore core(R"(
reset:
    ldr r0, =0xE0042000
    ldr r1, [r0]
    ldr r2, =0x1800       @ DBG_WWDG_STOP, DBG_IWDG_STOP
    str r2, [r0, #8]
    ldr r3, [r0, #8]
    ldr r4, =0x20000000
    stm r4, {r1, r3}
done:
    b done
)");
  core.run(100'000);
  EXPECT_EQ(core.word(0x20000000U), 0x10016433U);
  EXPECT_EQ(core.word(0x20000004U), 0x1800U);
  ASSERT_EQ(core.diagnostics.errors().size(), 1U);
  EXPECT_EQ(core.diagnostics.errors()[0].source, "DBGMCU");
  EXPECT_NE(core.diagnostics.errors()[0].message.find("freezing APB1 timers"), std::string::npos)
      << core.diagnostics.errors()[0].message;
}

// The MPU's eight regions by RNR and by RBAR's VALID, through the registers and their aliases;
// enabling it is reported, since its regions are not enforced.
TEST(SystemProbes, MpuRegistersHoldTheRegionsAndEnablingIsReported) {
  BareCore core(R"(
reset:
    ldr r0, =0xE000ED90
    ldr r7, =0x20000000
    ldr r1, [r0]          @ MPU_TYPE
    str r1, [r7]
    ldr r1, =0x20000015   @ region 5 at 0x20000000, VALID
    str r1, [r0, #0x0C]
    ldr r1, =0x1308001B   @ XN, AP = 3, C, SIZE = 13 (16 KiB), ENABLE
    str r1, [r0, #0x10]
    movs r1, #2
    str r1, [r0, #0x08]   @ RNR = 2
    ldr r1, =0x08000000
    str r1, [r0, #0x14]   @ RBAR_A1: region 2
    movs r1, #5
    str r1, [r0, #0x08]
    ldr r2, [r0, #0x0C]   @ region 5's base, with its number
    ldr r3, [r0, #0x18]   @ RASR_A1: region 5's attributes
    ldr r4, [r0, #0x08]
    movs r1, #2
    str r1, [r0, #0x08]
    ldr r5, [r0, #0x1C]   @ RBAR_A2: region 2
    str r2, [r7, #4]
    str r3, [r7, #8]
    str r4, [r7, #12]
    str r5, [r7, #16]
    movs r1, #5           @ ENABLE, PRIVDEFENA
    str r1, [r0, #0x04]
    ldr r1, [r0, #0x04]
    str r1, [r7, #20]
done:
    b done
)");
  core.run(100'000);
  EXPECT_EQ(core.word(0x20000000U), 0x800U) << "MPU_TYPE: eight regions";
  EXPECT_EQ(core.word(0x20000004U), 0x20000005U);
  EXPECT_EQ(core.word(0x20000008U), 0x1308001BU);
  EXPECT_EQ(core.word(0x2000000CU), 5U);
  EXPECT_EQ(core.word(0x20000010U), 0x08000002U);
  EXPECT_EQ(core.word(0x20000014U), 5U);
  ASSERT_EQ(core.diagnostics.errors().size(), 1U);
  EXPECT_NE(core.diagnostics.errors()[0].message.find("MPU_CTRL.ENABLE"), std::string::npos)
      << core.diagnostics.errors()[0].message;
}

// The chip clears the local exclusive monitor on exception entry and return; the board does not,
// and says so when an exception comes between an LDREX and its STREX. A retry loop that no
// exception interrupts runs silently.
TEST(SystemProbes, AnExceptionBetweenLdrexAndStrexIsReported) {
  const struct {
    const char* name;
    const char* between;
    std::size_t reports;
  } cases[] = {{"nothing between", "", 0}, {"an SVC between", "  svc #0\n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BareCore core(std::string(R"(
reset:
    ldr r0, =0x20000000
retry:
    ldrex r1, [r0]
    adds r1, #1
)") + c.between + R"(
    strex r2, r1, [r0]
    cmp r2, #0
    bne retry
    ldrex r1, [r0]
    clrex
    svc #0
done:
    b done
svc:
    bx lr
)");
    core.run(100'000);
    EXPECT_EQ(core.word(0x20000000U), 1U);
    EXPECT_EQ(core.diagnostics.errors().size(), c.reports);
    if (c.reports != 0) {
      EXPECT_NE(core.diagnostics.errors()[0].message.find("between an LDREX and its STREX"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quarvel::sim::testing
