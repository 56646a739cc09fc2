#include "core/system_control.h"

#include <utility>

#include "core/cpu.h"
#include "core/hex.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kIser = 0x100;
constexpr std::uint32_t kIcer = 0x180;
constexpr std::uint32_t kIspr = 0x200;
constexpr std::uint32_t kIcpr = 0x280;
constexpr std::uint32_t kIabr = 0x300;
constexpr std::uint32_t kIpr = 0x400;
constexpr std::uint32_t kStir = 0xF00;
// The MPU's registers and fields.
constexpr std::uint32_t kMpuType = 0xD90;
constexpr std::uint32_t kMpuCtrl = 0xD94;
constexpr std::uint32_t kMpuRnr = 0xD98;
constexpr std::uint32_t kMpuRbar = 0xD9C;
constexpr std::uint32_t kMpuRasr = 0xDA0;
constexpr std::uint32_t kRbarAddr = 0xFFFFFFE0U;
constexpr std::uint32_t kRbarValid = 1U << 4;
constexpr std::uint32_t kRbarRegion = 0xFU;
constexpr std::uint32_t kRasrBits = 0x173FFF3FU;  // XN, AP, TEX, S, C, B, SRD, SIZE, ENABLE
// FPCCR's lazy state bits (MONRDY stays clear: the debug monitor is not modelled).
constexpr std::uint32_t kFpccrLspact = 1U << 0;
constexpr std::uint32_t kFpccrUser = 1U << 1;
constexpr std::uint32_t kFpccrThread = 1U << 3;
constexpr std::uint32_t kFpccrHfRdy = 1U << 4;
constexpr std::uint32_t kFpccrMmRdy = 1U << 5;
constexpr std::uint32_t kFpccrBfRdy = 1U << 6;
constexpr std::uint32_t kFpccrLazyState =
    kFpccrLspact | kFpccrUser | kFpccrThread | kFpccrHfRdy | kFpccrMmRdy | kFpccrBfRdy;
constexpr std::uint32_t kStirIntId = 0x1FFU;
constexpr int kNvicWords = (ExceptionState::kIrqCount + 31) / 32;
constexpr int kIprWords = (ExceptionState::kIrqCount + 3) / 4;

constexpr std::uint32_t kNmiPendSet = 1U << 31;
constexpr std::uint32_t kPendSvSet = 1U << 28;
constexpr std::uint32_t kPendSvClr = 1U << 27;
constexpr std::uint32_t kPendStSet = 1U << 26;
constexpr std::uint32_t kPendStClr = 1U << 25;
constexpr std::uint32_t kIsrPending = 1U << 22;
constexpr std::uint32_t kRetToBase = 1U << 11;

constexpr std::uint32_t kVectKey = 0x05FA;
constexpr std::uint32_t kVectKeyStat = 0xFA05;
constexpr std::uint32_t kSysResetReq = 1U << 2;
constexpr std::uint32_t kDebugResets = 0x3;  // VECTCLRACTIVE, VECTRESET

constexpr std::uint32_t kStkAlign = 1U << 9;
constexpr std::uint32_t kUnalignTrp = 1U << 3;
constexpr std::uint32_t kDiv0Trp = 1U << 4;
constexpr std::uint32_t kFaultEnables = 0x7U << 16;   // SHCSR MEMFAULTENA, BUSFAULTENA, USGFAULTENA
constexpr std::uint32_t kVectorTableAlignment = 512;  // 101 vectors round up to 128 words

// SHCSR active and pended bits, by exception number.
struct ShcsrBit {
  int number;
  std::uint32_t active;
  std::uint32_t pended;
};
constexpr ShcsrBit kShcsrBits[] = {
    {kExceptionMemManage, 1U << 0, 1U << 13},  {kExceptionBusFault, 1U << 1, 1U << 14},
    {kExceptionUsageFault, 1U << 3, 1U << 12}, {kExceptionSvc, 1U << 7, 1U << 15},
    {kExceptionDebugMonitor, 1U << 8, 0},      {kExceptionPendSv, 1U << 10, 0},
    {kExceptionSysTick, 1U << 11, 0},
};

int irq_number(int word, int bit) {
  return 16 + 32 * word + bit;
}

template <typename Fn>
void for_each_irq_bit(int word, std::uint32_t bits, Fn fn) {
  for (int bit = 0; bit < 32; ++bit) {
    const int number = irq_number(word, bit);
    if ((bits >> bit & 1U) != 0 && number < ExceptionState::kCount) {
      fn(number);
    }
  }
}

}  // namespace

SystemControl::SystemControl(Timeline& timeline, Diagnostics& diagnostics,
                             std::function<std::uint32_t()> current_exception)
    : diagnostics_(diagnostics),
      current_exception_(std::move(current_exception)),
      systick_(timeline, diagnostics, [this] { exceptions_.set_pending(kExceptionSysTick); }),
      debug_units_(timeline, diagnostics),
      registers_("SCB", register_map(), diagnostics) {}

std::vector<RegisterSpec> SystemControl::register_map() {
  std::vector<RegisterSpec> specs = nvic_registers();
  for (std::vector<RegisterSpec> part : {scb_registers(), mpu_registers(), fpu_registers()}) {
    for (RegisterSpec& spec : part) {
      specs.push_back(std::move(spec));
    }
  }
  for (const RegisterSpec& spec : specs) {
    decoded_.set(spec.offset / 4);
  }
  return specs;
}

// Rows below: offset, name, reset, rw, rc_w0, rc_w1, on_read, on_write.
std::vector<RegisterSpec> SystemControl::nvic_registers() {
  std::vector<RegisterSpec> specs;
  for (int word = 0; word < kNvicWords; ++word) {
    const std::uint32_t at = 4U * static_cast<std::uint32_t>(word);
    const auto enabled = [this, word](std::uint32_t) {
      return nvic_bits(word, &ExceptionState::enabled);
    };
    const auto pending = [this, word](std::uint32_t) {
      return nvic_bits(word, &ExceptionState::pending);
    };
    const auto active = [this, word](std::uint32_t) {
      return nvic_bits(word, &ExceptionState::active);
    };
    const auto set_enable = [this, word](std::uint32_t, std::uint32_t, std::uint32_t bits) {
      for_each_irq_bit(word, bits, [this](int n) { exceptions_.set_enabled(n, true); });
    };
    const auto clear_enable = [this, word](std::uint32_t, std::uint32_t, std::uint32_t bits) {
      for_each_irq_bit(word, bits, [this](int n) { exceptions_.set_enabled(n, false); });
    };
    const auto set_pending = [this, word](std::uint32_t, std::uint32_t, std::uint32_t bits) {
      for_each_irq_bit(word, bits, [this](int n) { exceptions_.set_pending(n); });
    };
    const auto clear_pending = [this, word](std::uint32_t, std::uint32_t, std::uint32_t bits) {
      for_each_irq_bit(word, bits, [this](int n) { exceptions_.clear_pending(n); });
    };
    specs.push_back(
        {.offset = kIser + at, .name = "ISER", .on_read = enabled, .on_write = set_enable});
    specs.push_back(
        {.offset = kIcer + at, .name = "ICER", .on_read = enabled, .on_write = clear_enable});
    specs.push_back(
        {.offset = kIspr + at, .name = "ISPR", .on_read = pending, .on_write = set_pending});
    specs.push_back(
        {.offset = kIcpr + at, .name = "ICPR", .on_read = pending, .on_write = clear_pending});
    specs.push_back({.offset = kIabr + at, .name = "IABR", .on_read = active});
  }
  // STIR: write-only; writing an interrupt's number pends it, as its ISPR bit would.
  specs.push_back({.offset = kStir,
                   .name = "STIR",
                   .on_read = [](std::uint32_t) { return 0U; },
                   .on_write =
                       [this](std::uint32_t, std::uint32_t, std::uint32_t written) {
                         const std::uint32_t irq = written & kStirIntId;
                         if (irq < ExceptionState::kIrqCount) {
                           exceptions_.set_pending(16 + static_cast<int>(irq));
                         }
                       }});
  for (int word = 0; word < kIprWords; ++word) {
    const int first = 16 + 4 * word;
    std::uint32_t implemented = 0;
    for (int lane = 0; lane < 4 && first + lane < ExceptionState::kCount; ++lane) {
      implemented |= std::uint32_t{ExceptionState::kImplementedPriorityBits} << (8 * lane);
    }
    specs.push_back(
        priority_register(kIpr + 4U * static_cast<std::uint32_t>(word), "IPR", first, implemented));
  }
  return specs;
}

std::vector<RegisterSpec> SystemControl::scb_registers() {
  const auto icsr_read = [this](std::uint32_t) { return read_icsr(); };
  const auto icsr_written = [this](std::uint32_t, std::uint32_t, std::uint32_t written) {
    write_icsr(written);
  };
  const auto vtor_written = [this](std::uint32_t, std::uint32_t after, std::uint32_t) {
    write_vtor(after);
  };
  const auto aircr_read = [this](std::uint32_t) { return read_aircr(); };
  const auto aircr_written = [this](std::uint32_t, std::uint32_t, std::uint32_t written) {
    write_aircr(written);
  };
  const auto shcsr_read = [this](std::uint32_t stored) { return read_shcsr(stored); };
  const auto shcsr_written = [this](std::uint32_t, std::uint32_t after, std::uint32_t) {
    write_shcsr(after);
  };
  const auto cpacr_written = [this](std::uint32_t, std::uint32_t after, std::uint32_t) {
    write_cpacr(after);
  };
  return {
      {.offset = 0xD00, .name = "CPUID", .reset = kCpuId},
      {.offset = kIcsr, .name = "ICSR", .on_read = icsr_read, .on_write = icsr_written},
      {.offset = kVtor, .name = "VTOR", .writable = 0x3FFFFF80U, .on_write = vtor_written},
      {.offset = kAircr, .name = "AIRCR", .on_read = aircr_read, .on_write = aircr_written},
      {.offset = kScr,
       .name = "SCR",
       .writable = 0x16U,
       .unmodelled = {{1U << 2, "SLEEPDEEP", "deep sleep"},
                      {1U << 4, "SEVONPEND", "wake-up events from pending interrupts"}}},
      {.offset = kCcr,
       .name = "CCR",
       .reset = kStkAlign,
       .writable = 0x31BU,
       .on_write =
           [this](std::uint32_t, std::uint32_t after, std::uint32_t) {
             traps_ = {(after & kUnalignTrp) != 0, (after & kDiv0Trp) != 0};
           },
       .unmodelled = {{1U << 0, "NONBASETHRDENA", "thread mode from any exception level"},
                      {1U << 1, "USERSETMPEND", "unprivileged STIR access"},
                      {1U << 8, "BFHFNMIGN", "ignoring bus faults at priority -1 and -2"}}},
      priority_register(0xD18, "SHPR1", kExceptionMemManage, 0x00F0F0F0U),
      priority_register(0xD1C, "SHPR2", 8, 0xF0000000U),
      priority_register(0xD20, "SHPR3", kExceptionDebugMonitor, 0xF0F000F0U),
      {.offset = kShcsr,
       .name = "SHCSR",
       .writable = kFaultEnables,
       .on_read = shcsr_read,
       .on_write = shcsr_written},
      {.offset = kCfsr, .name = "CFSR", .write_one_clears = 0x030FBFBBU},
      {.offset = kHfsr, .name = "HFSR", .write_one_clears = 0xC0000002U},
      {.offset = kMmfar, .name = "MMFAR", .writable = 0xFFFFFFFFU},
      {.offset = kBfar, .name = "BFAR", .writable = 0xFFFFFFFFU},
      {.offset = kCpacr, .name = "CPACR", .writable = 0x00F00000U, .on_write = cpacr_written},
      {.offset = kDemcr,
       .name = "DEMCR",
       .writable = 0x010F07F1U,
       .on_write =
           [this](std::uint32_t, std::uint32_t after, std::uint32_t) {
             debug_units_.set_trace_enabled((after & (1U << 24)) != 0);
           },
       .unmodelled = {{0x000F07F1U, "VC_*/MON_*", "vector catch and the debug monitor"}}},
  };
}

// The MPU's registers (ARMv7-M B3.5): eight regions, each a base (RBAR) and attributes (RASR)
// chosen by RNR or by an RBAR write with VALID; the aliases A1-A3 reach the same pair. Enabling the
// MPU is reported: its regions are held, not enforced.
std::vector<RegisterSpec> SystemControl::mpu_registers() {
  const auto region_base = [this](std::uint32_t) {
    const std::uint32_t n = registers_.get(kMpuRnr) % kMpuRegions;
    return mpu_regions_[n].base | n;
  };
  const auto base_written = [this](std::uint32_t, std::uint32_t, std::uint32_t written) {
    if ((written & kRbarValid) != 0) {
      registers_.set(kMpuRnr, written & kRbarRegion);
    }
    mpu_regions_[registers_.get(kMpuRnr) % kMpuRegions].base = written & kRbarAddr;
  };
  const auto attributes = [this](std::uint32_t) {
    return mpu_regions_[registers_.get(kMpuRnr) % kMpuRegions].attributes;
  };
  const auto attributes_written = [this](std::uint32_t, std::uint32_t, std::uint32_t written) {
    mpu_regions_[registers_.get(kMpuRnr) % kMpuRegions].attributes = written & kRasrBits;
  };
  std::vector<RegisterSpec> specs = {
      {.offset = kMpuType, .name = "MPU_TYPE", .reset = kMpuRegions << 8},
      {.offset = kMpuCtrl,
       .name = "MPU_CTRL",
       .writable = 0x7U,
       .unmodelled = {{0x1U, "ENABLE",
                       "memory protection: accesses are not checked against the "
                       "MPU's regions"}}},
      {.offset = kMpuRnr, .name = "MPU_RNR", .writable = kRbarRegion},
  };
  for (std::uint32_t alias = 0; alias < 4; ++alias) {
    specs.push_back({.offset = kMpuRbar + 8 * alias,
                     .name = "MPU_RBAR",
                     .on_read = region_base,
                     .on_write = base_written});
    specs.push_back({.offset = kMpuRasr + 8 * alias,
                     .name = "MPU_RASR",
                     .on_read = attributes,
                     .on_write = attributes_written});
  }
  return specs;
}

std::vector<RegisterSpec> SystemControl::fpu_registers() {
  return {
      {.offset = kFpccr,
       .name = "FPCCR",
       .reset = 0xC0000000U,
       .writable = 0xC0000000U,
       .on_write = [this](std::uint32_t, std::uint32_t after,
                          std::uint32_t) { fp_preserved_ = (after & (1U << 31)) != 0; }},
      {.offset = kFpcar, .name = "FPCAR", .writable = 0xFFFFFFF8U},
      {.offset = 0xF3C,
       .name = "FPDSCR",
       .writable = 0x07C00000U,
       .unmodelled = {{0x07C00000U, "AHP/DN/FZ/RMode", "default FP modes for exceptions"}}},
  };
}

RegisterSpec SystemControl::priority_register(std::uint32_t offset, std::string_view name,
                                              int first_number, std::uint32_t implemented) {
  const auto written = [this, first_number, implemented](std::uint32_t, std::uint32_t after,
                                                         std::uint32_t) {
    for (int lane = 0; lane < 4; ++lane) {
      if ((implemented >> (8 * lane) & 0xFFU) == 0) {
        continue;
      }
      exceptions_.set_priority(first_number + lane, static_cast<std::uint8_t>(after >> (8 * lane)));
    }
  };
  return {.offset = offset, .name = name, .writable = implemented, .on_write = written};
}

bool SystemControl::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  if (in_systick(offset)) {
    value = systick_.read(offset - 0x10, size);
    return true;
  }
  if (!decoded_[offset / 4]) {
    return false;
  }
  value = registers_.read(offset, size);
  return true;
}

bool SystemControl::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  if (in_systick(offset)) {
    systick_.write(offset - 0x10, value, size);
    return true;
  }
  if (!decoded_[offset / 4]) {
    return false;
  }
  registers_.write(offset, value, size);
  return true;
}

std::optional<std::uint32_t> SystemControl::peek(std::uint32_t offset) {
  if (in_systick(offset)) {
    return systick_.peek(offset - 0x10);
  }
  if (offset >= kSize || !decoded_[offset / 4]) {
    return std::nullopt;
  }
  return registers_.read(offset & ~3U, 4);  // no SCB or NVIC read has a side effect
}

void SystemControl::reset() {
  mpu_regions_ = {};
  exceptions_.reset();
  systick_.reset();
  debug_units_.reset();
  registers_.reset();
  traps_ = {};
  fp_preserved_ = true;
  fp_access_ = FpAccess::Denied;
}

bool SystemControl::sleep_on_exit() const {
  return (registers_.get(kScr) & 0x2U) != 0;
}

bool SystemControl::stack_align_8() const {
  return (registers_.get(kCcr) & kStkAlign) != 0;
}

void SystemControl::record_fault(std::uint32_t cfsr, std::uint32_t hfsr) {
  registers_.set_bits(kCfsr, cfsr);
  registers_.set_bits(kHfsr, hfsr);
}

void SystemControl::record_bus_fault_address(std::uint32_t address) {
  registers_.set(kBfar, address);
  registers_.set_bits(kCfsr, fault_status::kBfarValid);
}

void SystemControl::set_fp_context_address(std::uint32_t address) {
  registers_.set(kFpcar, address & 0xFFFFFFF8U);
}

void SystemControl::set_lazy_fp_active(const LazyFpState& state) {
  const auto bit = [](bool set, std::uint32_t mask) { return set ? mask : 0U; };
  const std::uint32_t recorded =
      kFpccrLspact | bit(state.user, kFpccrUser) | bit(state.thread, kFpccrThread) |
      bit(state.hardfault_ready, kFpccrHfRdy) | bit(state.memmanage_ready, kFpccrMmRdy) |
      bit(state.busfault_ready, kFpccrBfRdy);
  registers_.set(kFpccr, (registers_.get(kFpccr) & ~kFpccrLazyState) | recorded);
}

void SystemControl::clear_lazy_fp_active() {
  registers_.clear_bits(kFpccr, kFpccrLspact);
}

std::uint32_t SystemControl::nvic_bits(int word, bool (ExceptionState::*flag)(int) const) const {
  std::uint32_t bits = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const int number = irq_number(word, bit);
    if (number < ExceptionState::kCount && (exceptions_.*flag)(number)) {
      bits |= 1U << bit;
    }
  }
  return bits;
}

std::uint32_t SystemControl::read_icsr() const {
  const std::uint32_t active = current_exception_() & 0x1FFU;
  std::uint32_t value = active;
  if (active != 0 && exceptions_.active_count() == 1) {
    value |= kRetToBase;
  }
  if (const std::optional<int> next = exceptions_.next_pending()) {
    value |= static_cast<std::uint32_t>(*next) << 12;
  }
  for (int number = 16; number < ExceptionState::kCount; ++number) {
    if (exceptions_.pending(number)) {
      value |= kIsrPending;
    }
  }
  if (exceptions_.pending(kExceptionSysTick)) {
    value |= kPendStSet;
  }
  if (exceptions_.pending(kExceptionPendSv)) {
    value |= kPendSvSet;
  }
  if (exceptions_.pending(kExceptionNmi)) {
    value |= kNmiPendSet;
  }
  return value;
}

void SystemControl::write_icsr(std::uint32_t written) {
  if ((written & kPendSvSet) != 0 && (written & kPendSvClr) != 0) {
    report("ICSR written with both PENDSVSET and PENDSVCLR, which is unpredictable");
  }
  if ((written & kPendStSet) != 0 && (written & kPendStClr) != 0) {
    report("ICSR written with both PENDSTSET and PENDSTCLR, which is unpredictable");
  }
  if ((written & kNmiPendSet) != 0) {
    exceptions_.set_pending(kExceptionNmi);
  }
  if ((written & kPendSvSet) != 0) {
    exceptions_.set_pending(kExceptionPendSv);
  }
  if ((written & kPendSvClr) != 0) {
    exceptions_.clear_pending(kExceptionPendSv);
  }
  if ((written & kPendStSet) != 0) {
    exceptions_.set_pending(kExceptionSysTick);
  }
  if ((written & kPendStClr) != 0) {
    exceptions_.clear_pending(kExceptionSysTick);
  }
}

std::uint32_t SystemControl::read_aircr() const {
  return kVectKeyStat << 16 | exceptions_.priority_group() << 8;
}

void SystemControl::write_aircr(std::uint32_t written) {
  if (written >> 16 != kVectKey) {
    report("write of " + hex(written) +
           " to AIRCR is ignored: it lacks the key 0x05FA in bits 31:16");
    return;
  }
  exceptions_.set_priority_group(written >> 8);
  if ((written & kSysResetReq) != 0 && reset_request_) {
    reset_request_();
  }
  if ((written & kDebugResets) != 0) {
    report(
        "AIRCR.VECTRESET and VECTCLRACTIVE are for a debugger only; setting them from "
        "software is unpredictable");
  }
}

std::uint32_t SystemControl::read_shcsr(std::uint32_t stored) const {
  std::uint32_t value = stored;
  for (const ShcsrBit& bit : kShcsrBits) {
    if (exceptions_.active(bit.number)) {
      value |= bit.active;
    }
    if (exceptions_.pending(bit.number)) {
      value |= bit.pended;
    }
  }
  return value;
}

void SystemControl::write_shcsr(std::uint32_t after) {
  exceptions_.set_enabled(kExceptionMemManage, (after >> 16 & 1U) != 0);
  exceptions_.set_enabled(kExceptionBusFault, (after >> 17 & 1U) != 0);
  exceptions_.set_enabled(kExceptionUsageFault, (after >> 18 & 1U) != 0);
}

void SystemControl::write_vtor(std::uint32_t after) {
  if (after % kVectorTableAlignment != 0) {
    report("VTOR " + hex(after) +
           " is not a multiple of 512, the alignment a table of 101 vectors needs");
  }
}

void SystemControl::write_cpacr(std::uint32_t after) {
  const std::uint32_t cp10 = after >> 20 & 3U;
  const std::uint32_t cp11 = after >> 22 & 3U;
  if (cp10 != cp11) {
    report("CPACR gives CP10 and CP11 different access, which is unpredictable; set both");
  }
  if (cp10 == 3U && cp11 == 3U) {
    fp_access_ = FpAccess::Full;
  } else if (cp10 == 1U && cp11 == 1U) {
    fp_access_ = FpAccess::PrivilegedOnly;
  } else {
    fp_access_ = FpAccess::Denied;
  }
}

void SystemControl::report(std::string message) {
  diagnostics_.report("SCB", std::move(message));
}

}  // namespace quarvel::sim
