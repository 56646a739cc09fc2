// The System Control Space registers as the firmware programs them: NVIC bits and priorities
// reach the exception model, SCB registers read back as the manual gives them, and writes the
// chip ignores or leaves unpredictable are reported.
#include <gtest/gtest.h>

#include "core/cpu.h"
#include "core/system_control.h"

namespace quarvel::sim {
namespace {

struct ScsRig {
  std::uint32_t read(std::uint32_t offset, unsigned size = 4) {
    std::uint32_t value = 0;
    EXPECT_TRUE(scs.read(offset, size, value)) << std::hex << offset;
    return value;
  }
  void write(std::uint32_t offset, std::uint32_t value, unsigned size = 4) {
    EXPECT_TRUE(scs.write(offset, value, size)) << std::hex << offset;
  }
  ExceptionState& exceptions() { return scs.exceptions(); }

  Timeline timeline;
  Diagnostics diagnostics{timeline};
  std::uint32_t ipsr = 0;
  SystemControl scs{timeline, diagnostics, [this] { return ipsr; }};
};

TEST(SystemControl, NvicRegistersDriveTheExceptionState) {
  ScsRig rig;
  rig.write(0x100 + 4, 1U << 6);   // ISER1: IRQ 38 (USART2)
  rig.write(0x200 + 8, 1U << 20);  // ISPR2: IRQ 84
  rig.write(0x400 + 38, 0x50, 1);  // IPR9 byte 2: IRQ 38
  EXPECT_TRUE(rig.exceptions().enabled(16 + 38));
  EXPECT_TRUE(rig.exceptions().pending(16 + 84));
  EXPECT_EQ(rig.exceptions().priority(16 + 38), 0x50);
  EXPECT_EQ(rig.read(0x180 + 4), 1U << 6);   // ICER reads the enables
  EXPECT_EQ(rig.read(0x280 + 8), 1U << 20);  // ICPR reads the pending bits
  rig.write(0x180 + 4, 1U << 6);
  rig.write(0x280 + 8, 1U << 20);
  EXPECT_FALSE(rig.exceptions().enabled(16 + 38));
  EXPECT_FALSE(rig.exceptions().pending(16 + 84));
  rig.write(0x408 + 1, 0x5F, 1);  // IPR2 byte 1: IRQ 9, low bits not implemented
  EXPECT_EQ(rig.exceptions().priority(16 + 9), 0x50);
  EXPECT_EQ(rig.read(0x408), 0x5000U);
  rig.write(0x454, 0xFFFFFFFFU);  // IPR21: only IRQ 84 exists
  EXPECT_EQ(rig.read(0x454), 0xF0U);
  rig.write(0x100 + 8, 0xFFFFFFFFU);  // ISER2: IRQs 64-84 only
  EXPECT_EQ(rig.read(0x100 + 8), 0x001FFFFFU);
}

TEST(SystemControl, ShprAndIcsrAddressTheSystemExceptions) {
  ScsRig rig;
  rig.write(0xD20 + 3, 0x40, 1);  // SHPR3: SysTick
  rig.write(0xD20 + 2, 0xC0, 1);  // PendSV
  rig.write(0xD1C, 0x80000000U);  // SHPR2: SVCall
  EXPECT_EQ(rig.exceptions().priority(kExceptionSysTick), 0x40);
  EXPECT_EQ(rig.exceptions().priority(kExceptionPendSv), 0xC0);
  EXPECT_EQ(rig.exceptions().priority(kExceptionSvc), 0x80);
  EXPECT_EQ(rig.read(0xD20), 0x40C00000U);

  rig.write(0xD04, 1U << 28 | 1U << 26);  // PENDSVSET, PENDSTSET
  EXPECT_EQ(rig.read(0xD04) & (1U << 28 | 1U << 26), 1U << 28 | 1U << 26);
  EXPECT_EQ((rig.read(0xD04) >> 12) & 0x1FFU, 15U);  // VECTPENDING: SysTick is more urgent
  rig.write(0xD04, 1U << 25);                        // PENDSTCLR
  EXPECT_EQ((rig.read(0xD04) >> 12) & 0x1FFU, 14U);
  rig.ipsr = 14;
  rig.exceptions().set_active(kExceptionPendSv, true);
  EXPECT_EQ(rig.read(0xD04) & 0x9FFU, 14U | 1U << 11);  // VECTACTIVE, RETTOBASE
  EXPECT_NE(rig.read(0xD24) & (1U << 10), 0U);          // SHCSR.PENDSVACT
  EXPECT_TRUE(rig.diagnostics.errors().empty());
}

TEST(SystemControl, AircrNeedsItsKey) {
  ScsRig rig;
  EXPECT_EQ(rig.read(0xD0C), 0xFA050000U);
  rig.write(0xD0C, 0x00000300U);
  EXPECT_EQ(rig.exceptions().priority_group(), 0U);
  ASSERT_EQ(rig.diagnostics.errors().size(), 1U);
  EXPECT_NE(rig.diagnostics.errors()[0].message.find("0x05FA"), std::string::npos);
  rig.write(0xD0C, 0x05FA0300U);  // NVIC_PRIORITYGROUP_4
  EXPECT_EQ(rig.exceptions().priority_group(), 3U);
  EXPECT_EQ(rig.read(0xD0C), 0xFA050300U);
  EXPECT_EQ(rig.diagnostics.errors().size(), 1U);
}

TEST(SystemControl, FaultStatusClearsByWritingOnes) {
  ScsRig rig;
  rig.scs.record_fault(fault_status::kPreciseErr | fault_status::kNoCp, fault_status::kForced);
  rig.scs.record_bus_fault_address(0x30000000U);
  EXPECT_EQ(rig.read(0xD28),
            fault_status::kPreciseErr | fault_status::kNoCp | fault_status::kBfarValid);
  EXPECT_EQ(rig.read(0xD38), 0x30000000U);
  rig.write(0xD28, fault_status::kNoCp);
  EXPECT_EQ(rig.read(0xD28), fault_status::kPreciseErr | fault_status::kBfarValid);
  rig.write(0xD2C, fault_status::kForced);
  EXPECT_EQ(rig.read(0xD2C), 0U);
}

TEST(SystemControl, CpacrGrantsTheFpuOnlyWithBothCoprocessors) {
  ScsRig rig;
  EXPECT_EQ(rig.scs.fp_access(), SystemControl::FpAccess::Denied);
  rig.write(0xD88, 0x00F00000U);  // SystemInit: CP10 and CP11 full access
  EXPECT_EQ(rig.scs.fp_access(), SystemControl::FpAccess::Full);
  rig.write(0xD88, 0x00500000U);
  EXPECT_EQ(rig.scs.fp_access(), SystemControl::FpAccess::PrivilegedOnly);
  EXPECT_TRUE(rig.diagnostics.errors().empty());
  rig.write(0xD88, 0x00300000U);  // CP10 only
  EXPECT_EQ(rig.scs.fp_access(), SystemControl::FpAccess::Denied);
  EXPECT_EQ(rig.diagnostics.errors().size(), 1U);
}

TEST(SystemControl, OnlyModelledRegistersDecode) {
  ScsRig rig;
  EXPECT_EQ(rig.read(0xD00), SystemControl::kCpuId);
  EXPECT_EQ(rig.read(0xD14), 0x200U);  // CCR.STKALIGN from reset
  std::uint32_t value = 0;
  for (std::uint32_t reserved : {0x000U, 0x10CU, 0x458U, 0xD30U, 0xDC0U, 0xF04U, 0xF40U}) {
    EXPECT_FALSE(rig.scs.read(reserved, 4, value)) << std::hex << reserved;
    EXPECT_FALSE(rig.scs.write(reserved, 0, 4)) << std::hex << reserved;
  }
}

TEST(SystemControl, ControlsTheBoardDoesNotModelAreReportedOnce) {
  const struct {
    std::uint32_t offset;
    std::uint32_t value;
    const char* field;
  } cases[] = {
      {0xD14, 0x300U, "CCR.BFHFNMIGN"},  // STKALIGN kept
      {0xD10, 0x4U, "SCR.SLEEPDEEP"},    //
      {0xF3C, 0x04000000U, "FPDSCR.AHP/DN/FZ/RMode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    ScsRig rig;
    rig.write(c.offset, c.value);
    rig.write(c.offset, c.value);
    ASSERT_EQ(rig.diagnostics.errors().size(), 1U);
    EXPECT_EQ(rig.diagnostics.errors()[0].message.find(c.field), 0U);
    EXPECT_EQ(rig.read(c.offset), c.value);  // stored all the same
  }
}

}  // namespace
}  // namespace quarvel::sim
