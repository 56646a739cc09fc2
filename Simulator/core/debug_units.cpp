/*
 * Answers accesses to the debug units' addresses: DWT_CTRL and DWT_CYCCNT work, while other
 * registers read as 0, ignore writes and are reported once per unit. The cycle counter is not
 * ticked. It is kept as a base value, counted_, and the time since_ at which that base was right,
 * and a read adds the timeline cycles passed since then. Whatever starts, stops or sets the
 * counter must therefore renew both fields together, which settle() does for the two enables, the
 * trace enable and CYCCNTENA.
 */
#include "core/debug_units.h"

#include <string>
#include <vector>

#include "core/hex.h"

namespace quarvel::sim {
namespace {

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
    {0xE0042000U, "DBGMCU", "the MCU debug component"},
    {0xE00FF000U, "ROM table", "the debug ROM table"},
};
constexpr std::uint32_t kUnitSize = 0x1000U;

// DWT_CTRL: NUMCOMP = 4; CYCCNTENA is modelled, the event and trace enables are not.
constexpr std::uint32_t kDwtCtrlReset = 0x40000000U;
constexpr std::uint32_t kDwtCtrlWritable = 0x007F1FFFU;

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
                      if (((before ^ after) & kCycCntEna) != 0) {
                        // The old state comes from `before`, so the cycles up to this write are
                        // counted by the enable that was in force. With counted_ 100 and since_
                        // 1000, clearing the bit at 1500 freezes the count at 600.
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
                      counted_ = after;
                      // Without moving since_, the cycles that passed before the write would be
                      // added to the value just written.
                      since_ = timeline_.now();
                    }},
           },
           diagnostics) {}

bool DebugUnits::counting() const {
  return trace_enabled_ && dwt_.bits_set(kDwtCtrl, kCycCntEna);
}

std::uint32_t DebugUnits::count_at_now(bool was_counting) const {
  // The sum wraps at 32 bits: 0xFFFFFFF0 and 0x20 cycles give 0x10.
  return was_counting ? counted_ + static_cast<std::uint32_t>(timeline_.now() - since_) : counted_;
}

std::uint32_t DebugUnits::cycle_count() const {
  return count_at_now(counting());
}

void DebugUnits::settle(bool was_counting) {
  counted_ = count_at_now(was_counting);
  since_ = timeline_.now();
}

void DebugUnits::set_trace_enabled(bool enabled) {
  if (enabled != trace_enabled_) {
    // Must come before the flag changes, because counting() reads it. When the counter was stopped
    // this only moves since_ to now, so the stopped time is not counted later.
    settle(counting());
    trace_enabled_ = enabled;
  }
}

// The reported_ flags are kept, so a unit already reported stays quiet after a reset.
void DebugUnits::reset() {
  dwt_.reset();
  trace_enabled_ = false;
  counted_ = 0;
  since_ = timeline_.now();
}

bool DebugUnits::report_unmodelled(std::uint32_t address, bool write) {
  // The subtraction is unsigned: an address below kDwtBase wraps to a huge value and fails the
  // test.
  const bool dwt_modelled = address - kDwtBase < kDwtCyccnt + 4;
  if (dwt_modelled) {
    return false;
  }
  for (std::size_t u = 0; u < std::size(kUnits); ++u) {
    const Unit& unit = kUnits[u];
    if (address - unit.base >= kUnitSize) {
      continue;
    }
    // Reads and writes share the flag, so a unit's first access of either kind silences both.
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
  return report_unmodelled(address, false) ? 0U : dwt_.read(address - kDwtBase, size);
}

void DebugUnits::write(std::uint32_t address, std::uint32_t value, unsigned size) {
  if (!report_unmodelled(address, true)) {
    dwt_.write(address - kDwtBase, value, size);
  }
}

// Has no side effects: nothing is reported, and only the exact address of either modelled register
// gives a value.
std::optional<std::uint32_t> DebugUnits::peek(std::uint32_t address) const {
  if (address == kDwtBase + kDwtCtrl) {
    return dwt_.get(kDwtCtrl);
  }
  if (address == kDwtBase + kDwtCyccnt) {
    return cycle_count();
  }
  return std::nullopt;
}

}  // namespace quarvel::sim
