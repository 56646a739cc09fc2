// The debug and trace units of the Private Peripheral Bus outside the System Control Space, as
// the firmware reaches them.
//
// Modelled: DWT's cycle counter. DWT_CYCCNT (0xE0001004) counts core cycles while DEMCR.TRCENA
// and DWT_CTRL.CYCCNTENA are both set, wrapping at 2^32, and is writable; DWT_CTRL reads its
// reset value 0x40000000 (four comparators) with CYCCNTENA. The counter stands still while the
// core sleeps only as far as the core's clock does on the board: sleeping cycles count.
//
// DBGMCU (0xE0042000): IDCODE reads this chip's device ID 0x433 (STM32F401xD/E) with revision
// Z (REV_ID 0x1001); CR, APB1_FZ and APB2_FZ hold what is written, and setting any of their bits
// is reported: the low-power debug modes, the trace pins and the freezing of timers and
// watchdogs while the core is halted are not modelled.
//
// Reported, the first time each is touched (reads return 0, writes are ignored): DWT's other
// counters, PC sampling and comparators, and DWT_CTRL's event and trace enables (stored); ITM
// (0xE0000000), FPB (0xE0002000), TPIU (0xE0040000), ETM (0xE0041000), DBGMCU's other offsets
// and the ROM table (0xE00FF000).
#ifndef QUARVEL_SIM_CORE_DEBUG_UNITS_H
#define QUARVEL_SIM_CORE_DEBUG_UNITS_H

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/diagnostics.h"
#include "core/register_file.h"
#include "core/timeline.h"

namespace quarvel::sim {

class DebugUnits {
 public:
  static constexpr std::uint32_t kDwtBase = 0xE0001000U;
  static constexpr std::uint32_t kDwtCtrl = 0x000;
  static constexpr std::uint32_t kDwtCyccnt = 0x004;
  static constexpr std::uint32_t kCycCntEna = 1U << 0;
  static constexpr std::uint32_t kDbgmcuBase = 0xE0042000U;
  static constexpr std::uint32_t kDbgmcuIdcode = 0x10016433U;
  // The address windows the units occupy: [base, base + size).
  struct Window {
    std::uint32_t base;
    std::uint32_t size;
  };
  static constexpr Window kWindows[] = {
      {0xE0000000U, 0x3000U},  // ITM, DWT, FPB
      {0xE0040000U, 0x3000U},  // TPIU, ETM, DBGMCU
      {0xE00FF000U, 0x1000U},  // ROM table
  };

  DebugUnits(Timeline& timeline, Diagnostics& diagnostics);

  std::uint32_t read(std::uint32_t address, unsigned size);
  void write(std::uint32_t address, std::uint32_t value, unsigned size);
  // A register as a debugger sees it; nullopt outside DWT's and DBGMCU's modelled registers.
  std::optional<std::uint32_t> peek(std::uint32_t address) const;
  // DEMCR.TRCENA, the global enable of DWT and ITM.
  void set_trace_enabled(bool enabled);
  void reset();

 private:
  bool counting() const;
  std::uint32_t cycle_count() const;
  // The count now, had the counter run (`was_counting`) since `since_`.
  std::uint32_t count_at_now(bool was_counting) const;
  // Folds the cycles counted so far into the stored count, as counting starts or stops.
  void settle(bool was_counting);
  // DBGMCU's four registers.
  static bool in_dbgmcu(std::uint32_t address) { return address - kDbgmcuBase < 0x10U; }
  // Reports the first access to an unmodelled unit or DWT register; false for a modelled one.
  bool report_unmodelled(std::uint32_t address, bool write);

  Timeline& timeline_;
  Diagnostics& diagnostics_;
  RegisterFile dwt_;
  RegisterFile dbgmcu_;
  bool trace_enabled_ = false;
  std::uint32_t counted_ = 0;  // the count at `since_`
  Cycles since_ = 0;
  std::bitset<8> reported_;  // by unit
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_DEBUG_UNITS_H
