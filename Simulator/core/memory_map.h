// The bus of the virtual board as the core sees it, built from the region table
// (memory_regions.h): flash and its boot alias, SRAM, the peripheral space dispatched to the
// attached models with their clock gates applied, the System Control Space and the debug units.
// Every other address, reserved offsets in the System Control Space and writes to flash are bus
// faults, handed to the core. A read of an unmapped address (in the peripheral space too, where
// no peripheral is attached) stops the engine before the reading instruction completes: the core
// takes it as a precise fault. Any other faulting access is dropped (a read returns 0) and the
// core takes the fault after the block.
#ifndef QUARVEL_SIM_CORE_MEMORY_MAP_H
#define QUARVEL_SIM_CORE_MEMORY_MAP_H

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/block_decoder.h"
#include "core/bus_master.h"
#include "core/clock_tree.h"
#include "core/diagnostics.h"
#include "core/memory_regions.h"
#include "core/peripheral.h"
#include "core/system_control.h"
#include "core/timeline.h"
#include "core/unicorn.h"

namespace quarvel::sim {

struct BusFault {
  std::uint32_t address;
  bool write;
};

// Data reads of devices: the peripheral space, the System Control Space and unmapped
// addresses; `repeatable` counts those that Peripheral::read_repeatable vouched for.
struct DeviceReads {
  std::uint64_t all = 0;
  std::uint64_t repeatable = 0;
};

class MemoryMap final : public BusMaster {
 public:
  // The Private Peripheral Bus: the System Control Space and the debug units (debug_units.h);
  // the rest of it is unmapped.
  static constexpr std::uint32_t kPpbBase = PrivatePeripheralBus::kBase;
  static constexpr std::uint32_t kPpbEnd = PrivatePeripheralBus::kEnd;

  // How the bus keeps time. `access_cycle` gives the cycle at which the instruction making an
  // access (a load, else a store) at `address` begins, inside the running block: device, System
  // Control Space and debug-unit accesses run with the clock there, after the timeline events
  // due by then, so that a counter or a status flag reads what it would at that instruction and
  // a write takes effect at its cycle. `bus_wait` receives the core cycles each peripheral
  // access waits beyond a RAM access: an access to a peripheral whose slot is on APB1 or APB2
  // crosses the AHB-APB bridge and waits one clock of that bus (HCLK / PCLKx core cycles); one
  // on AHB1 waits none. A peripheral without a clock gate waits none either (EXTI: the wait of
  // its APB2 access is not modelled).
  struct Clock {
    Timeline& timeline;
    std::function<Cycles(bool load, std::uint32_t address)> access_cycle;
    std::function<void(unsigned cycles)> bus_wait;
  };
  MemoryMap(UnicornCore& core, SystemControl& system_control, Diagnostics& diagnostics, Clock clock,
            std::function<void(const BusFault&)> on_fault);
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;

  // Throws std::out_of_range when the bytes do not fit in flash.
  void load_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes);
  // Throws std::invalid_argument when the peripheral lies outside the peripheral space or
  // overlaps one attached before.
  void attach(Peripheral& peripheral, const BusSlot& slot);
  void set_clock_tree(const ClockTree& clocks) { clocks_ = &clocks; }
  // Maps the peripheral space for the engine, the first time: before the core first runs.
  void map_peripheral_space();
  // Host view of [address, address + size) in flash (either alias) or SRAM; empty when the
  // range is not wholly inside one of them.
  std::span<const std::uint8_t> memory(std::uint32_t address, std::uint32_t size) const;
  bool in_sram(std::uint32_t address, std::uint32_t size) const;
  // A peripheral's word at `address` as a debugger reads it (Peripheral::peek): 0 where no
  // peripheral is and while its clock is off.
  std::uint32_t peek_peripheral(std::uint32_t address) const;
  std::vector<BlockCache::CodeRegion> code_regions() const;

  const DeviceReads& device_reads() const { return device_reads_; }
  // The repeatable peripheral reads since clear_read_log(): how many, and whether there was
  // just one and it would read the same now.
  void clear_read_log() { reads_logged_ = 0; }
  std::uint64_t reads_logged() const { return reads_logged_; }
  bool one_logged_read_unchanged() const;

  // A debugger's write: into flash (either alias, as a programmer writes it) or SRAM, or to a
  // peripheral or System Control Space register as the firmware would write it (one access for
  // an aligned word or halfword, else byte by byte). False where nothing can be written.
  bool debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // A DMA controller's accesses (bus_master.h): SRAM, flash (reads only) and the attached
  // peripherals, whose reads and writes have their side effects. A peripheral whose clock is
  // off reads 0 and ignores writes, one held in reset reads its reset values, as for the core,
  // and both are reported. A write into SRAM drops the engine's translations of code there.
  MasterAccess master_read(std::uint32_t address, unsigned size) override;
  MasterAccess master_write(std::uint32_t address, std::uint32_t value, unsigned size) override;

  // Drops the engine's translations of all code in flash and SRAM: code translated before the
  // engine started counting instructions (a step) would not stop where the count ends.
  void forget_translations();
  // ... of the code in [address, address + size) only.
  void forget_translations(std::uint32_t address, std::uint32_t size);
  // Puts back the flash bytes that stores overwrote since the last call (the engine performs a
  // store before its protection hook can refuse it). Runs before every block.
  void undo_flash_writes() {
    if (!flash_writes_.empty()) {
      restore_flash();
    }
  }

 private:
  struct Attached {
    std::uint32_t base;
    std::uint32_t end;
    Peripheral* peripheral;
    std::optional<ClockGate> gate;  // a peripheral's gate, reset line and bus never change
    std::optional<ResetLine> reset;
    Bus bus;
  };
  struct FaultRegion {
    MemoryMap* map;
    std::uint32_t base;
    std::uint64_t size;
  };
  // A peripheral's window holds its entry, so that an access needs no search.
  struct PeripheralWindow {
    MemoryMap* map;
    std::uint32_t base;
    std::uint64_t size;
    std::optional<Attached> entry;  // none for the bit-band alias
  };
  struct FlashWrite {
    std::uint32_t offset;
    unsigned size;
    std::array<std::uint8_t, 8> before;
  };

  static bool on_unreadable(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                            std::int64_t value, void* user);
  static void on_fault_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                             void* user);
  static std::uint64_t on_sram_alias_read(uc_engine*, std::uint64_t offset, unsigned size,
                                          void* user);
  static void on_sram_alias_write(uc_engine*, std::uint64_t offset, unsigned size,
                                  std::uint64_t value, void* user);
  static std::uint64_t on_peripheral_alias_read(uc_engine*, std::uint64_t offset, unsigned size,
                                                void* user);
  static void on_peripheral_alias_write(uc_engine*, std::uint64_t offset, unsigned size,
                                        std::uint64_t value, void* user);
  static std::uint64_t on_peripheral_read(uc_engine*, std::uint64_t offset, unsigned size,
                                          void* user);
  static void on_peripheral_write(uc_engine*, std::uint64_t offset, unsigned size,
                                  std::uint64_t value, void* user);
  static std::uint64_t on_debug_read(uc_engine*, std::uint64_t offset, unsigned size, void* user);
  static void on_debug_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                             void* user);
  static std::uint64_t on_scs_read(uc_engine*, std::uint64_t offset, unsigned size, void* user);
  static void on_scs_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                           void* user);
  static bool on_flash_write(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                             std::int64_t value, void* user);

  void map_peripheral_gap(std::uint32_t base, std::uint64_t size);
  // A peripheral's window, or its bit-band alias (`alias`).
  void map_peripheral_window(std::uint32_t base, std::uint64_t size, std::string_view name,
                             const Attached* entry);
  void cut_window(std::uint32_t base, std::uint64_t size, std::string_view name);
  struct Window {
    std::uint32_t base;
    std::uint64_t size;
    std::string_view name;
    const Attached* entry;  // nullptr for the bit-band alias
  };
  std::vector<Window> peripheral_windows() const;
  bool peripheral_space_mapped_ = false;
  void restore_flash();
  void forget_code(std::uint32_t offset, std::uint32_t size);
  std::uint32_t peripheral_read(const Attached& entry, std::uint32_t address, unsigned size);
  // The read itself, at the clock as it stands: the bus wait, then off, in reset or live.
  std::uint32_t read_attached(const Attached& entry, std::uint32_t address, unsigned size,
                              bool clock_off, bool reset);
  std::uint32_t read_attached(const Attached& entry, std::uint32_t address, unsigned size);
  // "read of bit-band alias 0x... (bit b of 0x...), where no peripheral is modelled ...,".
  static std::string alias_access(std::string_view access, std::uint32_t address,
                                  const BitBand::Target& target);
  void peripheral_write(std::uint32_t address, std::uint32_t value, unsigned size);
  const Attached* find(std::uint32_t address) const;
  void wait_on_bus(const Attached& entry) const;
  unsigned apb_wait(const Attached& entry) const;
  bool reachable(const Attached& entry) const { return clocked(entry) && !in_reset(entry); }
  // Reports `access` as ignored because the peripheral's clock is off or it is held in reset.
  void report_unreachable(const Attached& entry, const std::string& access);
  std::uint8_t* master_memory(std::uint32_t address, unsigned size, bool write);
  bool unprivileged() const;
  bool clocked(const Attached& entry) const {
    return clocks_ == nullptr || !entry.gate || clocks_->clock_enabled(*entry.gate);
  }
  bool in_reset(const Attached& entry) const {
    return clocks_ != nullptr && entry.reset && clocks_->held_in_reset(*entry.reset);
  }
  // Device memory needs naturally aligned accesses; `target` is only called for a report.
  template <typename Name>
  void check_alignment(Name target, std::uint32_t address, unsigned size) {
    if (address % size != 0) {
      report_unaligned(target(), address, size);
    }
  }
  void report_unaligned(std::string_view target, std::uint32_t address, unsigned size);
  template <typename Access>
  std::uint32_t at_access_cycle(bool load, std::uint32_t address, Access access) {
    Timeline& timeline = clock_.timeline;
    const Cycles lead = timeline.now() - clock_.access_cycle(load, address);
    timeline.take_back_to(timeline.now() - lead);
    timeline.run_due();  // what became due before the access's cycle has happened by then
    const std::uint32_t value = access();
    timeline.advance(lead);  // the access's own bus wait stays counted
    return value;
  }
  // Reports "<access> is a bus fault[: <why>]" and hands the fault to the core.
  void fault(std::uint32_t address, bool write, const std::string& access,
             std::string_view why = {});

  UnicornCore& core_;
  SystemControl& system_control_;
  Diagnostics& diagnostics_;
  std::function<void(const BusFault&)> on_fault_;
  const ClockTree* clocks_ = nullptr;
  Clock clock_;
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> sram_;
  std::array<FaultRegion, kUnmappedRanges.size()> fault_regions_;
  // The peripheral space: a window per attached peripheral, unused space between them. Lists:
  // the engine holds their addresses.
  std::list<PeripheralWindow> peripheral_windows_;
  std::list<FaultRegion> peripheral_gaps_;
  std::array<FaultRegion, count_regions(kMemoryRegions, RegionKind::DebugUnits)> debug_windows_;
  std::vector<Attached> attached_;  // sorted by base
  std::vector<FlashWrite> flash_writes_;
  DeviceReads device_reads_;
  struct LoggedRead {
    std::uint32_t address;
    unsigned size;
    std::uint32_t value;
  };
  LoggedRead last_logged_{};
  std::uint64_t reads_logged_ = 0;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_MEMORY_MAP_H
