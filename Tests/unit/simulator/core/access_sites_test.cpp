// The loads and stores a block holds, as the core finds the instruction behind an access.
#include "core/access_sites.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "benches/core_program.h"

namespace quarvel::sim::testing {
namespace {

struct SiteCase {
  const char* instruction;
  unsigned base;
  std::int32_t displacement;
  std::uint32_t length;
  bool load;
  std::uint16_t writes;
  unsigned index = AccessSite::kNoIndex;
  unsigned shift = 0;
};

class AccessSites : public ::testing::TestWithParam<SiteCase> {};

// Each instruction sits after a NOP, so its offset is 2.
TEST_P(AccessSites, DecodeHowTheAddressIsFormed) {
  const SiteCase& c = GetParam();
  const std::vector<AccessSite> sites =
      access_sites(assemble_code(std::string("nop\n") + c.instruction + "\nnop\n"));
  ASSERT_EQ(sites.size(), 1U) << c.instruction;
  const AccessSite& site = sites[0];
  EXPECT_EQ(site.offset, 2U);
  EXPECT_EQ(site.base, c.base);
  EXPECT_EQ(site.displacement, c.displacement);
  EXPECT_EQ(site.length, c.length);
  EXPECT_EQ(site.load, c.load);
  EXPECT_EQ(site.writes, c.writes);
  EXPECT_EQ(site.index, c.index);
  EXPECT_EQ(site.shift, c.shift);
}

constexpr std::uint16_t r(unsigned n) {
  return static_cast<std::uint16_t>(1U << n);
}

INSTANTIATE_TEST_SUITE_P(
    Thumb, AccessSites,
    ::testing::Values(SiteCase{"ldr r1, [r0, #8]", 0, 8, 4, true, r(1)},
                      SiteCase{"strh r1, [r2, #6]", 2, 6, 2, false, 0},
                      SiteCase{"strb r2, [r3, r4]", 3, 0, 1, false, 0, 4},
                      SiteCase{"ldr r2, [sp, #16]", 13, 16, 4, true, r(2)},
                      SiteCase{"ldr.w r1, [r2, #-4]!", 2, -4, 4, true, r(1) | r(2)},
                      SiteCase{"ldrb r1, [r2], #4", 2, 0, 1, true, r(1) | r(2)},
                      SiteCase{"ldrsh.w r1, [r2, #0x123]", 2, 0x123, 2, true, r(1)},
                      SiteCase{"str.w r1, [r2, r3, lsl #2]", 2, 0, 4, false, 0, 3, 2},
                      SiteCase{"ldrd r0, r1, [r2, #-8]", 2, -8, 8, true, r(0) | r(1)},
                      SiteCase{"strd r0, r1, [r2], #8", 2, 0, 8, false, r(2)},
                      SiteCase{"ldm r2!, {r0, r1}", 2, 0, 8, true, r(0) | r(1) | r(2)},
                      SiteCase{"ldm r2, {r0, r2}", 2, 0, 8, true, r(0) | r(2)},
                      SiteCase{"stmdb r0!, {r1-r3}", 0, -12, 12, false, r(0)},
                      SiteCase{"push {r4, lr}", 13, -8, 8, false, r(13)},
                      SiteCase{"pop {r4, pc}", 13, 0, 8, true, r(4) | r(15) | r(13)},
                      SiteCase{"ldrex r0, [r1, #4]", 1, 4, 4, true, r(0)},
                      SiteCase{"strex r0, r2, [r1]", 1, 0, 4, false, r(0)},
                      SiteCase{"strex r3, r1, [r0, #8]", 0, 8, 4, false, r(3)},  // the status
                      SiteCase{"tbh [r1, r2, lsl #1]", 1, 0, 2, true, 0, 2, 1},
                      SiteCase{"vldr s0, [r1, #-4]", 1, -4, 4, true, 0},
                      SiteCase{"vstr d1, [r1, #8]", 1, 8, 8, false, 0},
                      SiteCase{"vpush {s0-s3}", 13, -16, 16, false, r(13)}),
    [](const ::testing::TestParamInfo<SiteCase>& param) {
      return "Case" + std::to_string(param.index);
    });

// Literal loads, TBB on PC, preloads and data processing are not accesses the bus can refuse.
TEST(AccessSites, LeaveOutCodeMemoryReadsAndHints) {
  const std::vector<AccessSite> sites = access_sites(assemble_code(R"(
  ldr r0, [pc, #4]
  ldr.w r1, [pc, #-8]
  tbb [pc, r1]
  pld [r0, #4]
  adds r0, r1
  vldr s0, [pc, #8]
)"));
  EXPECT_TRUE(sites.empty());
}

// With registers as they stand during the access: the only load of a block needs none; of two
// loads of one address the first made the first access; a load that replaced its own base is
// passed over for a later one that covers the address.
TEST(AccessSites, LocateTheInstructionBehindAnAccess) {
  std::array<std::uint32_t, 15> regs{};
  const RegisterReader reader = [&regs](unsigned n) { return regs[n]; };
  const std::vector<AccessSite> one = access_sites(assemble_code("str r1, [r0]\nldr r1, [r0]"));
  EXPECT_EQ(locate_access(one, 0, true, 0x1234, reader), 1U);

  const std::vector<AccessSite> twice =
      access_sites(assemble_code("ldr r1, [r0, #4]\nldr r2, [r0, #4]\nldr r3, [r4]"));
  regs[0] = 0x40004400;
  regs[4] = 0x20000000;
  EXPECT_EQ(locate_access(twice, 0, true, 0x40004404, reader), 0U);
  EXPECT_EQ(locate_access(twice, 1, true, 0x40004404, reader), 1U);
  EXPECT_EQ(locate_access(twice, 0, true, 0x20000000, reader), 2U);
  EXPECT_EQ(locate_access(twice, 0, true, 0x30000000, reader), std::nullopt);

  const std::vector<AccessSite> chase =
      access_sites(assemble_code("ldr r0, [r0]\nldr r1, [r0]\nstr r1, [r2]"));
  regs[0] = 0x30000000;  // what the first load read
  EXPECT_EQ(locate_access(chase, 0, true, 0x30000000, reader), 1U);
}

// What the last access's address is in terms of the registers at the block's start, after the
// instructions before it; registers here: rN = 0x100 * N, SP = 0x20001000; the literal word at
// any address is 0x20000002.
struct StartCase {
  const char* code;
  bool known;
  std::uint32_t low_bits;  // of the address, when known
};

class StartAddresses : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartAddresses, FollowTheBlocksOwnArithmetic) {
  const StartCase& c = GetParam();
  const std::vector<AccessSite> sites =
      access_sites(assemble_code(c.code), 0x08000000U,
                   [](std::uint32_t) { return std::optional<std::uint32_t>(0x20000002U); });
  ASSERT_FALSE(sites.empty());
  const AccessSite& last = sites.back();
  EXPECT_EQ(last.known_at_start, c.known);
  if (c.known) {
    const std::uint32_t address =
        last.start_address.evaluate([](unsigned r) { return r == 13 ? 0x20001000U : 0x100U * r; });
    EXPECT_EQ(address & 3U, c.low_bits);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Thumb, StartAddresses,
    ::testing::Values(StartCase{"adds r2, #3\nldrd r0, r1, [r2]", true, 3},
                      StartCase{"add.w r1, r2, r3, lsl #3\nadds r1, #2\nldm r1, {r4}", true, 2},
                      StartCase{"ldr r2, [pc, #4]\nvldr s0, [r2]", true, 2},
                      StartCase{"ldr r2, [r3]\nldm r2, {r0}", false, 0},
                      StartCase{"ldr r2, [r3]\nadds r2, #7\nbic r2, r2, #7\nldrd r0, r1, [r2]",
                                true, 0},
                      StartCase{"push {r4, lr}\nadd r2, sp, #4\nvldr s0, [r2]", true, 0},
                      StartCase{"it eq\naddeq r2, #1\nldm r2, {r0}", false, 0},
                      StartCase{"ldm r2!, {r0, r1}\nadds r2, #2\nldrd r4, r5, [r2]", true, 2}),
    [](const ::testing::TestParamInfo<StartCase>& param) {
      return "Case" + std::to_string(param.index);
    });

}  // namespace
}  // namespace quarvel::sim::testing
