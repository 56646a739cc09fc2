/*
 * Emulates a cycle counter and a few debug registers, and answers the rest of the debug address
 * windows with zeros and one report per unit. Reads and writes first pass `report_unmodelled`;
 * what it lets through goes to one of two register files, whose handlers call back into this class
 * for the counter. The counter is not ticked: it is a stored count plus the time at which it was
 * stored, and a read adds the cycles elapsed since then if both enables are set. A change of
 * either enable must therefore settle the stored count using the state that held until then.
 */
#include "core/debug_units.h"

#include <string>
#include <vector>

#include "core/hex.h"

namespace quarvel::sim {
namespace {

// `what` starts a sentence that `report_unmodelled` completes: the DWT text ends in a possessive
// because register names follow it, the others get " is". An entry's index is also its bit in
// `reported_`, which has room for eight.
struct Unit {
  std::uint32_t base;
  const char* name;
  const char* what;
};

// Every 4 KiB unit of the windows; DWT is the one partly modelled.
constexpr Unit kUnits[] = {
    {0xE0000000U, "ITM", "the Instrumentation Trace Macrocell"},
    {DebugUnits::kDwtBase, "DWT", "the Data Watchpoint and Trace unit's"},
    {0xE0002000U, "FPB", "the Flash Patch and Breakpoint unit"},
    {0xE0040000U, "TPIU", "the Trace Port Interface Unit"},
    {0xE0041000U, "ETM", "the Embedded Trace Macrocell"},
    {0xE0042000U, "DBGMCU", "the MCU debug component beyond its four registers"},
    {0xE00FF000U, "ROM table", "the debug ROM table"},
};
constexpr std::uint32_t kUnitSize = 0x1000U;

// DWT_CTRL: NUMCOMP = 4; CYCCNTENA is modelled, the event and trace enables are not.
constexpr std::uint32_t kDwtCtrlReset = 0x40000000U;
// Bit 0 is CYCCNTENA; the constructor lists the remaining bits, 0x007F1FFE, as unmodelled, so the
// two masks have to change together.
constexpr std::uint32_t kDwtCtrlWritable = 0x007F1FFFU;
// DBGMCU's registers after IDCODE: CR (DBG_SLEEP, DBG_STOP, DBG_STANDBY, TRACE_IOEN, TRACE_MODE),
// APB1_FZ and APB2_FZ, with the bits RM0368 gives the STM32F401.
constexpr std::uint32_t kDbgmcuCr = 0x004;
constexpr std::uint32_t kDbgmcuApb1Fz = 0x008;
constexpr std::uint32_t kDbgmcuApb2Fz = 0x00C;
constexpr std::uint32_t kDbgmcuCrBits = 0x000000E7U;
constexpr std::uint32_t kDbgmcuApb1FzBits = 0x00E01C0FU;
constexpr std::uint32_t kDbgmcuApb2FzBits = 0x00070001U;

}  // namespace

DebugUnits::DebugUnits(Timeline& timeline, Diagnostics& diagnostics)
    : timeline_(timeline),
      diagnostics_(diagnostics),
      dwt_("DWT",
           {
               {.offset = kDwtCtrl,
                .name = "DWT_CTRL",
                .reset = kDwtCtrlReset,
                .writable = kDwtCtrlWritable,
                .on_write =
                    [this](std::uint32_t before, std::uint32_t after, std::uint32_t) {
                      // Takes the old enable from `before` instead of asking `counting()`, so the
                      // result does not depend on whether the register already holds the new
                      // value.
                      if (((before ^ after) & kCycCntEna) != 0) {
                        settle(trace_enabled_ && (before & kCycCntEna) != 0);
                      }
                    },
                .unmodelled = {{0x007F1FFEU, "trace and event enables",
                                "DWT event counters, PC sampling and trace packets"}}},
               {.offset = kDwtCyccnt,
                .name = "DWT_CYCCNT",
                .writable = 0xFFFFFFFFU,
                .on_read = [this](std::uint32_t) { return cycle_count(); },
                .on_write =
                    [this](std::uint32_t, std::uint32_t after, std::uint32_t) {
                      // The written value becomes the new starting point: 0 written at cycle 500
                      // reads as 120 at cycle 620 if the counter runs, and as 0 if it is stopped.
                      counted_ = after;
                      since_ = timeline_.now();
                    }},
           },
           diagnostics),
      dbgmcu_("DBGMCU",
              {
                  {.offset = 0x000, .name = "DBGMCU_IDCODE", .reset = kDbgmcuIdcode},
                  {.offset = kDbgmcuCr,
                   .name = "DBGMCU_CR",
                   .writable = kDbgmcuCrBits,
                   .unmodelled = {{kDbgmcuCrBits, "DBG_SLEEP/DBG_STOP/DBG_STANDBY/TRACE_*",
                                   "the low-power debug modes and the trace pins"}}},
                  {.offset = kDbgmcuApb1Fz,
                   .name = "DBGMCU_APB1_FZ",
                   .writable = kDbgmcuApb1FzBits,
                   .unmodelled = {{kDbgmcuApb1FzBits, "DBG_*_STOP",
                                   "freezing APB1 timers, watchdogs and I2C timeouts while the "
                                   "core is halted"}}},
                  {.offset = kDbgmcuApb2Fz,
                   .name = "DBGMCU_APB2_FZ",
                   .writable = kDbgmcuApb2FzBits,
                   .unmodelled = {{kDbgmcuApb2FzBits, "DBG_TIM*_STOP",
                                   "freezing APB2 timers while the core is halted"}}},
              },
              diagnostics) {}

bool DebugUnits::counting() const {
  return trace_enabled_ && dwt_.bits_set(kDwtCtrl, kCycCntEna);
}

std::uint32_t DebugUnits::count_at_now(bool was_counting) const {
  // The elapsed cycles are cut to 32 bits and the sum wraps: 0xFFFFFFF0 plus 0x20 cycles gives
  // 0x10.
  return was_counting ? counted_ + static_cast<std::uint32_t>(timeline_.now() - since_) : counted_;
}

std::uint32_t DebugUnits::cycle_count() const {
  return count_at_now(counting());
}

// Moves `since_` even when the counter stood still, or the idle stretch would be counted once it
// starts. With 40 stored, a start at cycle 300 and a read at 310 give 50, however long the pause
// was.
void DebugUnits::settle(bool was_counting) {
  counted_ = count_at_now(was_counting);
  since_ = timeline_.now();
}

void DebugUnits::set_trace_enabled(bool enabled) {
  if (enabled != trace_enabled_) {
    // Must precede the assignment, because `counting()` reads `trace_enabled_`.
    settle(counting());
    trace_enabled_ = enabled;
  }
}

// Leaves `reported_` alone, so a unit reported before the reset is not reported again after it.
void DebugUnits::reset() {
  dwt_.reset();
  dbgmcu_.reset();
  trace_enabled_ = false;
  counted_ = 0;
  since_ = timeline_.now();
}

bool DebugUnits::report_unmodelled(std::uint32_t address, bool write) {
  // An address below the base wraps to a huge unsigned number, so one comparison checks both ends.
  // Offsets 0 to 7 pass.
  const bool dwt_modelled = address - kDwtBase < kDwtCyccnt + 4;
  if (dwt_modelled || in_dbgmcu(address)) {
    return false;
  }
  for (std::size_t u = 0; u < std::size(kUnits); ++u) {
    const Unit& unit = kUnits[u];
    if (address - unit.base >= kUnitSize) {
      continue;
    }
    // Reads and writes share the flag, so a first read also silences a later write anywhere in the
    // same unit.
    if (!reported_[u]) {
      reported_[u] = true;
      const std::string what = unit.base == kDwtBase ? std::string(unit.what) +
                                                           " registers other than DWT_CTRL "
                                                           "and DWT_CYCCNT are"
                                                     : std::string(unit.what) + " is";
      diagnostics_.report(unit.name, std::string(write ? "write to " : "read of ") + hex(address) +
                                         ": " + what +
                                         " not modelled on this board; reads return 0 and "
                                         "writes are ignored");
    }
    return true;
  }
  return true;  // the windows hold only the units above
}

std::uint32_t DebugUnits::read(std::uint32_t address, unsigned size) {
  if (report_unmodelled(address, false)) {
    return 0U;
  }
  // Only the two modelled ranges get this far, so an address outside DBGMCU belongs to DWT.
  return in_dbgmcu(address) ? dbgmcu_.read(address - kDbgmcuBase, size)
                            : dwt_.read(address - kDwtBase, size);
}

void DebugUnits::write(std::uint32_t address, std::uint32_t value, unsigned size) {
  if (report_unmodelled(address, true)) {
    return;
  }
  if (in_dbgmcu(address)) {
    dbgmcu_.write(address - kDbgmcuBase, value, size);
  } else {
    dwt_.write(address - kDwtBase, value, size);
  }
}

// Bypasses `report_unmodelled`, so peeking neither reports anything nor uses up the unit's one
// report. DWT registers match only at their exact address: 0xE0001005 gives nullopt.
std::optional<std::uint32_t> DebugUnits::peek(std::uint32_t address) const {
  if (address == kDwtBase + kDwtCtrl) {
    return dwt_.get(kDwtCtrl);
  }
  if (address == kDwtBase + kDwtCyccnt) {
    return cycle_count();
  }
  if (in_dbgmcu(address)) {
    return dbgmcu_.peek(address - kDbgmcuBase, 4);
  }
  return std::nullopt;
}

}  // namespace quarvel::sim
