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

// Lazy stacking (ARMv7-M B1.5.7, B3.2.20): entry from FP code allocates the extended frame and
// sets FPCCR.LSPACT with what it recorded (THREAD, HFRDY), FPCAR at the frame's FP area; the
// handler's first FP instruction saves the state and clears LSPACT. A return while LSPACT is
// still set leaves the FP registers as they are (their state was never saved): S0 written into
// the frame comes back only once the state was saved.
struct LazyCase {
  const char* name;
  const char* handler_fp;  // the handler's code before it reads FPCCR, in a block of its own
  std::uint32_t fpccr_in_handler;
  std::uint32_t s0_after_return;
};

class LazyStacking : public ::testing::TestWithParam<LazyCase> {};

TEST_P(LazyStacking, LspactFollowsTheLazyState) {
  const LazyCase& c = GetParam();
  BareCore core(with_fpu(0xC0000000U, R"(
  ldr r0, =0x3F800000
  vmov s0, r0             @ 1.0: FPCA set
  svc #0
  vmov r1, s0
  ldr r0, =0x20000000
  str r1, [r0, #12]
  ldr r2, =0xE000EF34
  ldr r1, [r2]
  str r1, [r0, #16]
  b .
.ltorg
svc:
)" + std::string(c.handler_fp) + R"(
  b 1f
1:
  ldr r0, =0x20000000
  ldr r2, =0xE000EF34
  ldr r1, [r2]
  str r1, [r0]            @ FPCCR in the handler
  ldr r1, [r2, #4]
  str r1, [r0, #4]        @ FPCAR
  str sp, [r0, #8]
  ldr r1, =0x40000000     @ 2.0 into the frame's S0
  str r1, [sp, #32]
  bx lr
)"));
  core.run(100'000);
  EXPECT_EQ(core.word(kSramBase), c.fpccr_in_handler);
  EXPECT_EQ(core.word(kSramBase + 4), core.word(kSramBase + 8) + 32) << "FPCAR: the frame's S0";
  EXPECT_EQ(core.word(kSramBase + 12), c.s0_after_return);
  EXPECT_EQ(core.word(kSramBase + 16), 0xC0000018U) << "LSPACT clear after the return";
  EXPECT_TRUE(core.diagnostics.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Core, LazyStacking,
    ::testing::Values(LazyCase{"handler without FP", "", 0xC0000019U, 0x3F800000U},
                      LazyCase{"handler with FP", "  vmov s1, r1\n", 0xC0000018U, 0x40000000U}),
    [](const ::testing::TestParamInfo<LazyCase>& param) {
      return param.param.handler_fp[0] == '\0' ? "HandlerWithoutFp" : "HandlerWithFp";
    });

}  // namespace
}  // namespace quarvel::sim::testing
