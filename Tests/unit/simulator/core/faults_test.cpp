// Faults the firmware can cause, each escalating to HardFault (no fault handler is enabled)
// and ending in HardFault_Handler's loop, which the run reports as a lockup at that loop; the
// fault status registers say what happened, and the board reports it as a firmware error.
#include <gtest/gtest.h>

#include <string>

#include "benches/core_program.h"

namespace quarvel::sim::testing {
namespace {

constexpr std::uint32_t kCfsr = 0xE000ED28U;
constexpr std::uint32_t kHfsr = 0xE000ED2CU;
constexpr std::uint32_t kBfar = 0xE000ED38U;
constexpr std::uint32_t kForced = 1U << 30;

struct FaultCase {
  const char* name;
  const char* code;  // runs at reset, before the FPU is enabled
  std::uint32_t cfsr;
  std::optional<std::uint32_t> bfar;
  const char* reported;  // part of the firmware error; empty: none is reported
  std::uint32_t hfsr = kForced;
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EscalateToHardFaultAndLockUpInItsLoop) {
  const FaultCase& c = GetParam();
  BareCore core(std::string("reset:\n") + c.code + "\n  b .\n.ltorg\nhardfault:\n  b .\n");
  const std::uint32_t handler = core.word(4 * kExceptionHardFault) & ~1U;
  const std::uint32_t flash_word = core.word(0x08000100);

  const RunOutcome outcome = core.run();
  ASSERT_EQ(outcome.reason, StopReason::Lockup) << outcome.detail;
  EXPECT_EQ(outcome.pc, handler);
  EXPECT_NE(outcome.detail.find("HardFault"), std::string::npos) << outcome.detail;
  ASSERT_FALSE(core.entries().empty());
  EXPECT_EQ(core.entries().back(), kExceptionHardFault);
  EXPECT_EQ(core.word(kCfsr), c.cfsr);
  EXPECT_EQ(core.word(kHfsr), c.hfsr);
  if (c.bfar) {
    EXPECT_EQ(core.word(kBfar), *c.bfar);
  }
  EXPECT_EQ(core.word(0x08000100), flash_word);  // flash never changes
  if (*c.reported == '\0') {
    EXPECT_TRUE(core.diagnostics.errors().empty());
    return;
  }
  ASSERT_FALSE(core.diagnostics.errors().empty());
  EXPECT_NE(core.diagnostics.errors().front().message.find(c.reported), std::string::npos)
      << core.diagnostics.errors().front().message;
}

constexpr std::uint32_t kPrecise = (1U << 9) | (1U << 15);  // PRECISERR, BFARVALID
constexpr std::uint32_t kImprecise = 1U << 10;

INSTANTIATE_TEST_SUITE_P(
    Firmware, Faults,
    ::testing::Values(
        FaultCase{"UnmappedRead", "  ldr r0, =0x30000000\n  ldr r1, [r0]", kPrecise, 0x30000000U,
                  "read of unmapped address 0x30000000"},
        FaultCase{"UnmappedWrite",
                  "  ldr r0, =0x60000010\n  str r0, [r0]",
                  kImprecise,
                  {},
                  "to unmapped address 0x60000010"},
        FaultCase{"FlashWrite",
                  "  ldr r0, =0x08000100\n  movs r1, #0x55\n  str r1, [r0]\n"
                  "  ldr r2, [r0]",
                  kImprecise,
                  {},
                  "to flash at 0x08000100"},
        FaultCase{"FlashWriteThroughBootAlias",
                  "  ldr r0, =0x00000100\n  strb r0, [r0]",
                  kImprecise,
                  {},
                  "to flash at 0x00000100"},
        FaultCase{"ReservedSystemControlRegister", "  ldr r0, =0xE000ED30\n  ldr r1, [r0]",
                  kPrecise, 0xE000ED30U, "not modelled precisely"},
        FaultCase{"UnprivilegedSystemControlRead",
                  "  movs r0, #1\n  msr control, r0\n  isb\n  ldr r0, =0xE000ED00\n  ldr r1, [r0]",
                  kPrecise, 0xE000ED00U, "unprivileged read of 0xE000ED00"},
        FaultCase{
            "NoPeripheralThere", "  ldr r0, =0x40010000\n  ldrh r1, [r0]", kPrecise, 0x40010000U,
            "no peripheral is modelled (TIM1 is part of the STM32F401 but not on this board)"},
        FaultCase{"DeviceSignature", "  ldr r0, =0x1FFF7A10\n  ldr r1, [r0]", kPrecise, 0x1FFF7A10U,
                  "0x1FFF7A10 (the device signature (unique ID, flash size) is part of the"},
        FaultCase{"UndefinedInstruction", "  nop\n  udf #3", 1U << 16, {}, "undefined instruction"},
        FaultCase{"BranchToArmState",
                  "  ldr r0, =target\n  bic r0, r0, #1\n  bx r0\ntarget:\n  nop",
                  1U << 17,
                  {},
                  "ARM state"},
        FaultCase{"FetchFromNowhere",
                  "  ldr r0, =0x30000001\n  bx r0",
                  1U << 8,
                  {},
                  "instruction fetch from 0x30000000"},
        FaultCase{"FloatingPointBeforeCpacr",
                  "  movs r0, #1\n  vmov s0, r0",
                  1U << 19,
                  {},
                  "CPACR denies access to the FPU"},
        FaultCase{"BadExceptionReturn",
                  "  svc #0\n  b .\nsvc:\n  ldr lr, =0xFFFFFFF5\n  bx lr",
                  1U << 18,
                  {},
                  "does not match the active exception"},
        FaultCase{"SvcWhileMasked", "  cpsid i\n  svc #0", 0, {}, ""},
        FaultCase{"BreakpointWithoutDebugger", "  bkpt #1", 0, {}, "breakpoint", 1U << 31}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

// The same floating-point code runs once SystemInit's CPACR write has enabled CP10 and CP11.
TEST(Faults, FloatingPointRunsOnceCpacrGrantsAccess) {
  BareCore core(R"(
reset:
  ldr r0, =0xE000ED88
  ldr r1, [r0]
  orr r1, r1, #0xF00000
  str r1, [r0]
  dsb
  isb
  movs r0, #3
  vmov s0, r0
  vcvt.f32.s32 s0, s0
  vadd.f32 s0, s0, s0
  vmov r0, s0
  ldr r1, =0x20000000
  str r0, [r1]
  cpsid i
  b .
.ltorg
hardfault:
  b .
)");
  EXPECT_EQ(core.run().reason, StopReason::Lockup);
  EXPECT_TRUE(core.events.empty());
  EXPECT_EQ(core.word(kSramBase), 0x40C00000U);  // 6.0f
  EXPECT_TRUE(core.diagnostics.errors().empty());
}

// A fault inside HardFault cannot be taken: the core locks up at once, where it faulted.
TEST(Faults, AFaultInHardFaultLocksTheCoreUp) {
  BareCore core(R"(
reset:
  udf #0
hardfault:
  ldr r0, =0x30000000
  ldr r1, [r0]
  b .
)");
  const RunOutcome outcome = core.run();
  EXPECT_EQ(outcome.reason, StopReason::Lockup);
  EXPECT_NE(outcome.detail.find("locks up"), std::string::npos) << outcome.detail;
  EXPECT_EQ(core.entries(), std::vector<int>{kExceptionHardFault});
}

// With BUSFAULTENA set, a bus fault goes to BusFault_Handler instead, and HFSR stays clear.
TEST(Faults, AnEnabledBusFaultIsTakenByItsOwnHandler) {
  BareCore core(R"(
reset:
  ldr r0, =0xE000ED24
  ldr r1, =0x00020000
  str r1, [r0]
  ldr r0, =0x30000000
  ldr r1, [r0]
  b .
.ltorg
busfault:
  b .
)");
  const RunOutcome outcome = core.run();
  EXPECT_EQ(outcome.reason, StopReason::Lockup);
  EXPECT_NE(outcome.detail.find("BusFault"), std::string::npos) << outcome.detail;
  EXPECT_EQ(core.entries(), std::vector<int>{kExceptionBusFault});
  EXPECT_EQ(core.word(kHfsr), 0U);
  EXPECT_EQ(core.word(kCfsr), kPrecise);
}

// A read of unmapped memory is a precise BusFault (ARMv7-M B1.5.8, "BusFault"): the load has no
// effect, nothing after it runs, and the stacked PC is its own address. Each case loads from r2
// at `fault_at`, with r1 = 7, r2 = `base`; the handler saves the stacked PC, r1 and r2, and
// SRAM[0] shows whether the store after the load ran. The faulting word is at `faulting`.
struct PreciseCase {
  const char* name;
  std::uint32_t base;
  const char* load;
  std::uint32_t faulting;
};

class PreciseReadFaults : public ::testing::TestWithParam<PreciseCase> {};

TEST_P(PreciseReadFaults, ReturnToTheLoadWithNothingAfterItRun) {
  const PreciseCase& c = GetParam();
  BareCore core(std::string(R"(
reset:
  ldr r0, =0xE000ED24
  ldr r1, =0x00020000
  str r1, [r0]
  ldr r2, =)") + std::to_string(c.base) +
                R"(
  ldr r3, =0x20000000
  movs r1, #7
  movs r4, #0
  b fault_at - 2
  .align 2
  adds r4, #1
fault_at:
  )" + c.load + R"(
  str r4, [r3]
  adds r4, #1
  b .
.ltorg
busfault:
  ldr r0, [sp, #24]
  ldr r5, =fault_at
  str r0, [r3, #4]
  str r5, [r3, #8]
  str r1, [r3, #12]
  str r2, [r3, #16]
  b .
)");
  const RunOutcome outcome = core.run();
  ASSERT_EQ(outcome.reason, StopReason::Lockup) << outcome.detail;
  EXPECT_EQ(core.entries(), std::vector<int>{kExceptionBusFault});
  EXPECT_EQ(core.word(kCfsr), kPrecise);
  EXPECT_EQ(core.word(kBfar), c.faulting);
  EXPECT_EQ(core.word(kSramBase + 4), core.word(kSramBase + 8) & ~1U) << "stacked PC";
  EXPECT_EQ(core.word(kSramBase), 0U) << "the store after the load ran";
  EXPECT_EQ(core.word(kSramBase + 12), 7U) << "the load wrote its destination";
  EXPECT_EQ(core.word(kSramBase + 16), c.base) << "the base was written back";
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, PreciseReadFaults,
    ::testing::Values(
        PreciseCase{"WordPastSram", 0x20018000U, "ldr r1, [r2]", 0x20018000U},
        PreciseCase{"PostIndexedByte", 0x20018000U, "ldrb r1, [r2], #1", 0x20018000U},
        PreciseCase{"MultipleAcrossTheEnd", 0x20017FFCU, "ldm r2!, {r0, r1}", 0x20018000U},
        PreciseCase{"DoubleAcrossTheEnd", 0x20017FFCU, "ldrd r0, r1, [r2]", 0x20018000U},
        PreciseCase{"NoPeripheralThere", 0x40010000U, "ldrh r1, [r2, #2]", 0x40010002U}),
    [](const ::testing::TestParamInfo<PreciseCase>& param) { return param.param.name; });

}  // namespace
}  // namespace quarvel::sim::testing
