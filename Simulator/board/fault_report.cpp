#include "board/fault_report.h"

#include <array>
#include <cstdio>

#include "core/exception_state.h"
#include "core/hex.h"
#include "core/system_control.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kReturnToPsp = 1U << 2;
constexpr std::uint32_t kBasicFrame = 1U << 4;

struct StatusBit {
  unsigned bit;
  const char* name;
};

// CFSR: MMFSR (bits 0-7), BFSR (8-15), UFSR (16-31); HFSR. The address-valid bits (MMARVALID,
// BFARVALID) are not named: they decide whether the fault address is shown.
constexpr std::array<StatusBit, 5> kMemManage = {
    {{0, "IACCVIOL"}, {1, "DACCVIOL"}, {3, "MUNSTKERR"}, {4, "MSTKERR"}, {5, "MLSPERR"}}};
constexpr std::array<StatusBit, 6> kBus = {{{8, "IBUSERR"},
                                            {9, "PRECISERR"},
                                            {10, "IMPRECISERR"},
                                            {11, "UNSTKERR"},
                                            {12, "STKERR"},
                                            {13, "LSPERR"}}};
constexpr std::array<StatusBit, 6> kUsage = {{{16, "UNDEFINSTR"},
                                              {17, "INVSTATE"},
                                              {18, "INVPC"},
                                              {19, "NOCP"},
                                              {24, "UNALIGNED"},
                                              {25, "DIVBYZERO"}}};
constexpr std::array<StatusBit, 3> kHard = {{{1, "VECTTBL"}, {30, "FORCED"}, {31, "DEBUGEVT"}}};

template <std::size_t N>
std::string names(const char* fault, const std::array<StatusBit, N>& bits, std::uint32_t value,
                  const std::string& address) {
  std::string text;
  for (const StatusBit& bit : bits) {
    if ((value >> bit.bit & 1U) != 0) {
      text += (text.empty() ? std::string(fault) + ": " : std::string(" ")) + bit.name;
    }
  }
  if (!text.empty() && !address.empty()) {
    text += " at " + address;
  }
  return text;
}

std::string named(const ElfImage& image, std::uint32_t address) {
  return hex(address) + " (" + image.describe(address) + ")";
}

}  // namespace

bool is_fault(int exception) {
  return exception >= kExceptionHardFault && exception <= kExceptionUsageFault;
}

std::string decode_fault_status(std::uint32_t cfsr, std::uint32_t hfsr, std::uint32_t bfar,
                                std::uint32_t mmfar) {
  std::string parts[] = {
      names("MemManage", kMemManage, cfsr,
            (cfsr & fault_status::kMmarValid) != 0 ? hex(mmfar) : ""),
      names("BusFault", kBus, cfsr, (cfsr & fault_status::kBfarValid) != 0 ? hex(bfar) : ""),
      names("UsageFault", kUsage, cfsr, ""), names("HardFault", kHard, hfsr, "")};
  std::string text;
  for (const std::string& part : parts) {
    if (!part.empty()) {
      text += (text.empty() ? "" : "; ") + part;
    }
  }
  return text.empty() ? "no fault status" : text;
}

std::string fault_report(const Cpu& cpu, const ElfImage& image, int exception) {
  const auto scs = [&cpu](std::uint32_t offset) {
    return cpu.read_u32(SystemControl::kBase + offset);
  };
  const std::uint32_t exc_return = cpu.read_register(CoreRegister::Lr);
  const std::uint32_t sp =
      cpu.read_register((exc_return & kReturnToPsp) != 0 ? CoreRegister::Psp : CoreRegister::Msp);
  std::array<std::uint32_t, 8> frame{};
  for (std::size_t i = 0; i < frame.size(); ++i) {
    frame[i] = cpu.read_u32(sp + 4U * static_cast<std::uint32_t>(i));
  }
  const std::uint32_t pc = frame[6];
  std::string report = "fault: " + exception_name(exception) + " from " + named(image, pc) + ": " +
                       decode_fault_status(scs(SystemControl::kCfsr), scs(SystemControl::kHfsr),
                                           scs(SystemControl::kBfar), scs(SystemControl::kMmfar)) +
                       "\n";
  char line[200];
  std::snprintf(line, sizeof line,
                "  stacked frame at 0x%08X: r0 0x%08X r1 0x%08X r2 0x%08X r3 0x%08X r12 0x%08X "
                "xpsr 0x%08X, %s FP state\n",
                sp, frame[0], frame[1], frame[2], frame[3], frame[4], frame[7],
                (exc_return & kBasicFrame) == 0 ? "with" : "without");
  report += line;
  // LR holds a return address with the Thumb bit, or whatever a leaf function left in it: the
  // instruction it returns to is named, not taken for a caller.
  const std::uint32_t lr = frame[5];
  const std::string returns_to = image.describe(lr & ~1U);
  report += "  pc " + named(image, pc) + ", lr " + hex(lr) +
            (returns_to == "?" ? " (not in the image)" : " (returns to " + returns_to + ")") + "\n";
  return report;
}

}  // namespace quarvel::sim
