// The System Control Space at 0xE000E000 as the firmware sees it: SysTick, the NVIC (set/clear
// enable and pending, active bits, priorities, STIR) and the SCB (CPUID, ICSR, VTOR, AIRCR, SCR,
// CCR, SHPR1-3, SHCSR, fault status and address registers, CPACR), DEMCR's trace enable (vector
// catch and the debug monitor are reported) plus the FPU's context registers. It holds the debug
// units outside the space (debug_units.h), which DEMCR.TRCENA enables. Any other offset in the
// space is not decoded: an access to it is a bus fault.
#ifndef QUARVEL_SIM_CORE_SYSTEM_CONTROL_H
#define QUARVEL_SIM_CORE_SYSTEM_CONTROL_H

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/debug_units.h"
#include "core/diagnostics.h"
#include "core/exception_state.h"
#include "core/register_file.h"
#include "core/systick.h"
#include "core/timeline.h"

namespace quarvel::sim {

// Fault status bits (CFSR, HFSR).
namespace fault_status {
constexpr std::uint32_t kIaccViol = 1U << 0;
constexpr std::uint32_t kMmarValid = 1U << 7;
constexpr std::uint32_t kIbusErr = 1U << 8;
constexpr std::uint32_t kPreciseErr = 1U << 9;
constexpr std::uint32_t kImpreciseErr = 1U << 10;
constexpr std::uint32_t kUnstkErr = 1U << 11;
constexpr std::uint32_t kStkErr = 1U << 12;
constexpr std::uint32_t kBfarValid = 1U << 15;
constexpr std::uint32_t kUndefInstr = 1U << 16;
constexpr std::uint32_t kInvState = 1U << 17;
constexpr std::uint32_t kInvPc = 1U << 18;
constexpr std::uint32_t kNoCp = 1U << 19;
constexpr std::uint32_t kUnaligned = 1U << 24;
constexpr std::uint32_t kDivByZero = 1U << 25;
constexpr std::uint32_t kVectTbl = 1U << 1;    // HFSR
constexpr std::uint32_t kForced = 1U << 30;    // HFSR
constexpr std::uint32_t kDebugEvt = 1U << 31;  // HFSR
}  // namespace fault_status

class SystemControl {
 public:
  static constexpr std::uint32_t kBase = 0xE000E000U;
  static constexpr std::uint32_t kSize = 0x1000U;
  static constexpr std::uint32_t kCpuId = 0x410FC241U;  // Cortex-M4 r0p1
  // Register offsets from kBase that the core itself uses.
  static constexpr std::uint32_t kIcsr = 0xD04;
  static constexpr std::uint32_t kVtor = 0xD08;
  static constexpr std::uint32_t kAircr = 0xD0C;
  static constexpr std::uint32_t kScr = 0xD10;
  static constexpr std::uint32_t kCcr = 0xD14;
  static constexpr std::uint32_t kShcsr = 0xD24;
  static constexpr std::uint32_t kCfsr = 0xD28;
  static constexpr std::uint32_t kHfsr = 0xD2C;
  static constexpr std::uint32_t kMmfar = 0xD34;
  static constexpr std::uint32_t kBfar = 0xD38;
  static constexpr std::uint32_t kCpacr = 0xD88;
  static constexpr std::uint32_t kDemcr = 0xDFC;
  static constexpr std::uint32_t kFpccr = 0xF34;
  static constexpr std::uint32_t kFpcar = 0xF38;

  enum class FpAccess { Denied, PrivilegedOnly, Full };

  // `current_exception` reads IPSR from the processor (for ICSR.VECTACTIVE).
  SystemControl(Timeline& timeline, Diagnostics& diagnostics,
                std::function<std::uint32_t()> current_exception);
  SystemControl(const SystemControl&) = delete;
  SystemControl& operator=(const SystemControl&) = delete;

  // Bus accesses at `offset` from kBase. False: nothing decodes the offset (a bus fault).
  bool read(std::uint32_t offset, unsigned size, std::uint32_t& value);
  bool write(std::uint32_t offset, std::uint32_t value, unsigned size);
  // A register as a debugger sees it, without side effects; nullopt where nothing decodes.
  std::optional<std::uint32_t> peek(std::uint32_t offset);
  void reset();

  ExceptionState& exceptions() { return exceptions_; }
  // AIRCR.SYSRESETREQ written with the key: `handler` performs the system reset.
  void set_reset_request_handler(std::function<void()> handler) {
    reset_request_ = std::move(handler);
  }
  const ExceptionState& exceptions() const { return exceptions_; }
  const SysTick& systick() const { return systick_; }
  DebugUnits& debug_units() { return debug_units_; }
  const DebugUnits& debug_units() const { return debug_units_; }

  std::uint32_t vtor() const { return registers_.get(kVtor); }
  bool stack_align_8() const;
  // CCR.UNALIGN_TRP and CCR.DIV_0_TRP: unaligned halfword and word accesses, and divisions by
  // zero, are UsageFaults.
  struct Traps {
    bool unaligned = false;
    bool divide_by_zero = false;
  };
  Traps traps() const { return traps_; }
  // FPCCR.ASPEN: an FP instruction sets CONTROL.FPCA, so that exceptions preserve the FP context.
  bool fp_preserved() const { return fp_preserved_; }
  bool sleep_on_exit() const;  // SCR.SLEEPONEXIT
  FpAccess fp_access() const { return fp_access_; }
  // FPCCR.LSPEN: the FP context of an extended frame is saved when the handler first uses the FPU.
  bool lazy_stacking() const { return (registers_.get(kFpccr) & (1U << 30)) != 0; }

  // Sets fault status bits (CFSR and HFSR) and, for a precise data bus fault, BFAR.
  void record_fault(std::uint32_t cfsr, std::uint32_t hfsr);
  void record_bus_fault_address(std::uint32_t address);
  void set_fp_context_address(std::uint32_t address);
  // FPCCR's lazy FP state: LSPACT set with what the core recorded when it allocated the frame
  // (the mode and privilege then, and whether HardFault, MemManage and BusFault could have been
  // taken then); cleared when the state is saved or the frame is returned from.
  struct LazyFpState {
    bool user = false;
    bool thread = false;
    bool hardfault_ready = false;
    bool memmanage_ready = false;
    bool busfault_ready = false;
  };
  void set_lazy_fp_active(const LazyFpState& state);
  void clear_lazy_fp_active();

 private:
  static bool in_systick(std::uint32_t offset) { return offset >= 0x10 && offset < 0x20; }
  // Every register of the space but SysTick's; marks their offsets as decoded.
  std::vector<RegisterSpec> register_map();
  std::vector<RegisterSpec> nvic_registers();
  std::vector<RegisterSpec> scb_registers();
  std::vector<RegisterSpec> mpu_registers();
  std::vector<RegisterSpec> fpu_registers();
  RegisterSpec priority_register(std::uint32_t offset, std::string_view name, int first_number,
                                 std::uint32_t implemented);

  std::uint32_t read_icsr() const;
  void write_icsr(std::uint32_t written);
  std::uint32_t read_aircr() const;
  void write_aircr(std::uint32_t written);
  std::uint32_t read_shcsr(std::uint32_t stored) const;
  void write_shcsr(std::uint32_t after);
  void write_vtor(std::uint32_t after);
  void write_cpacr(std::uint32_t after);
  std::uint32_t nvic_bits(int word, bool (ExceptionState::*flag)(int) const) const;
  void report(std::string message);

  static constexpr std::uint32_t kMpuRegions = 8;
  struct MpuRegion {
    std::uint32_t base = 0;
    std::uint32_t attributes = 0;
  };

  Diagnostics& diagnostics_;
  std::function<std::uint32_t()> current_exception_;
  std::array<MpuRegion, kMpuRegions> mpu_regions_{};
  std::function<void()> reset_request_;
  ExceptionState exceptions_;
  SysTick systick_;
  DebugUnits debug_units_;
  std::bitset<kSize / 4> decoded_;  // word offsets with a register
  RegisterFile registers_;
  FpAccess fp_access_ = FpAccess::Denied;
  Traps traps_;
  bool fp_preserved_ = true;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_SYSTEM_CONTROL_H
