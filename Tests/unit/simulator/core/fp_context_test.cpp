// Which frame an exception stacks after floating-point code, by FPCCR.ASPEN and CONTROL.FPCA
// (ARMv7-M B1.5.7 "Stack alignment on exception entry", B3.2.20 FPCCR): with ASPEN set, an FP
// instruction sets FPCA and the frame is extended; with ASPEN clear, FPCA is only what software
// writes to CONTROL.
#include <gtest/gtest.h>

#include <string>

#include "benches/core_program.h"

namespace quarvel::sim::testing {
namespace {

struct FpContextCase {
  const char* name;
  std::uint32_t fpccr;
  const char* before_svc;  // in thread mode, after the FPU is enabled
  std::uint32_t exc_return;
};

// From reset: the FPU enabled in CPACR, FPCCR written, then `body` in thread mode.
std::string with_fpu(std::uint32_t fpccr, const std::string& body) {
  return std::string(R"(
reset:
  ldr r0, =0xE000ED88
  ldr r1, [r0]
  orr r1, r1, #0xF00000
  str r1, [r0]
  ldr r0, =0xE000EF34
  ldr r1, =)") +
         std::to_string(fpccr) +
         R"(
  str r1, [r0]
  dsb
  isb
)" + body;
}

class FpContext : public ::testing::TestWithParam<FpContextCase> {};

TEST_P(FpContext, TheFrameFollowsAspenAndFpca) {
  const FpContextCase& c = GetParam();
  BareCore core(with_fpu(c.fpccr, c.before_svc) + R"(
  svc #0
  b .
.ltorg
svc:
  ldr r0, =0x20000000
  str lr, [r0]
  b .
)");
  core.run(100'000);
  EXPECT_EQ(core.word(kSramBase), c.exc_return);
  EXPECT_TRUE(core.diagnostics.errors().empty());
}

// With ASPEN clear, a read of CONTROL after an FP instruction in the same block would see the
// engine's FPCA: the board says so instead of passing it on silently. One in a block of its own
// reads it right.
TEST(FpContextControlRead, AfterAnFpInstructionInItsBlockIsReported) {
  const auto run = [](const char* between) {
    BareCore core(with_fpu(0x40000000U, "  vmov s0, r1\n") + between + R"(
  mrs r2, control
  ldr r0, =0x20000000
  str r2, [r0]
  b .
)");
    core.run(100'000);
    return std::make_pair(core.word(kSramBase), core.diagnostics.errors());
  };
  const auto [same_block, reports] = run("");
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_NE(reports.front().message.find("reads CONTROL after a floating-point instruction"),
            std::string::npos);
  const auto [own_block, none] = run("  b 1f\n1:");
  EXPECT_EQ(own_block & 4U, 0U) << "FPCA as software left it";
  EXPECT_TRUE(none.empty());
}

constexpr std::uint32_t kExtended = 0xFFFFFFE9U;  // EXC_RETURN: thread, MSP, FP state stacked
constexpr std::uint32_t kBasic = 0xFFFFFFF9U;
constexpr const char* kFpInstruction = "  vmov s0, r1\n  vadd.f32 s0, s0, s0";

INSTANTIATE_TEST_SUITE_P(
    Firmware, FpContext,
    ::testing::Values(FpContextCase{"AspenSetsFpca", 0xC0000000U, kFpInstruction, kExtended},
                      FpContextCase{"WithoutAspenNoFpca", 0x40000000U, kFpInstruction, kBasic},
                      FpContextCase{"WithoutAspenSoftwareSetsFpca", 0x40000000U,
                                    "  vmov s0, r1\n  movs r2, #4\n  msr control, r2\n  isb",
                                    kExtended},
                      FpContextCase{"NoFpCodeNoFpca", 0xC0000000U, "  nop", kBasic}),
    [](const ::testing::TestParamInfo<FpContextCase>& param) { return param.param.name; });

}  // namespace
}  // namespace quarvel::sim::testing
