#include "core/memory_map.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/cpu.h"
#include "core/hex.h"

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kSramEnd = kSramBase + kSramSize;
constexpr std::uint64_t kAddressSpaceEnd = 1ULL << 32;
constexpr std::uint32_t kScsEnd = SystemControl::kBase + SystemControl::kSize;
constexpr std::uint32_t kPpbBase = MemoryMap::kPpbBase;
constexpr std::uint32_t kPpbEnd = MemoryMap::kPpbEnd;
constexpr std::uint32_t kItmToFpbEnd = DebugUnits::kWindows[0].base + DebugUnits::kWindows[0].size;
constexpr std::uint32_t kTpiuBase = DebugUnits::kWindows[1].base;
constexpr std::uint32_t kTpiuToDbgmcuEnd =
    DebugUnits::kWindows[1].base + DebugUnits::kWindows[1].size;
constexpr std::uint32_t kRomTableBase = DebugUnits::kWindows[2].base;
static_assert(kRomTableBase + DebugUnits::kWindows[2].size == kPpbEnd);

// A device callback cannot stop the engine at the reading instruction.
constexpr std::string_view kScsReadFaultLate =
    "the board takes it after the reading instruction's block, with 0 read, not at the "
    "instruction itself (not modelled precisely)";

std::string_view scs_name() {
  return "the System Control Space";
}

// [address, address + size) lies inside [base, base + length).
bool contains(std::uint32_t base, std::size_t length, std::uint32_t address, std::uint32_t size) {
  return address >= base && address - base <= length && size <= length - (address - base);
}

}  // namespace

MemoryMap::MemoryMap(UnicornCore& core, SystemControl& system_control, Diagnostics& diagnostics,
                     std::function<void(const BusFault&)> on_fault)
    : core_(core),
      system_control_(system_control),
      diagnostics_(diagnostics),
      on_fault_(std::move(on_fault)),
      flash_(kFlashSize),
      sram_(kSramSize),
      fault_regions_{{
          {this, kFlashSize, kFlashBase - kFlashSize},
          {this, kFlashBase + kFlashSize, kSramBase - (kFlashBase + kFlashSize)},
          {this, kSramEnd, kPeripheralBase - kSramEnd},
          {this, kPeripheralBase + kPeripheralSize, kPpbBase - (kPeripheralBase + kPeripheralSize)},
          {this, kItmToFpbEnd, SystemControl::kBase - kItmToFpbEnd},
          {this, kScsEnd, kTpiuBase - kScsEnd},
          {this, kTpiuToDbgmcuEnd, kRomTableBase - kTpiuToDbgmcuEnd},
          {this, kPpbEnd, kAddressSpaceEnd - kPpbEnd},
      }},
      debug_windows_{{
          {this, DebugUnits::kWindows[0].base, DebugUnits::kWindows[0].size},
          {this, DebugUnits::kWindows[1].base, DebugUnits::kWindows[1].size},
          {this, DebugUnits::kWindows[2].base, DebugUnits::kWindows[2].size},
      }} {
  uc_engine* uc = core_.engine();
  constexpr std::uint32_t kReadExecute = UC_PROT_READ | UC_PROT_EXEC;
  UnicornCore::check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, kReadExecute, flash_.data()),
                     "map flash");
  UnicornCore::check(uc_mem_map_ptr(uc, 0, kFlashSize, kReadExecute, flash_.data()),
                     "map the boot alias of flash");
  UnicornCore::check(uc_mem_map_ptr(uc, kSramBase, kSramSize, UC_PROT_ALL, sram_.data()),
                     "map SRAM");
  UnicornCore::check(uc_mmio_map(uc, SystemControl::kBase, SystemControl::kSize, on_scs_read, this,
                                 on_scs_write, this),
                     "map the System Control Space");
  // Unreadable: a read there stops the engine at the reading instruction (on_unreadable).
  for (FaultRegion& region : fault_regions_) {
    UnicornCore::check(
        uc_mmio_map(uc, region.base, region.size, nullptr, nullptr, on_fault_write, &region),
        "map the unused address space");
  }
  for (FaultRegion& window : debug_windows_) {
    UnicornCore::check(
        uc_mmio_map(uc, window.base, window.size, on_debug_read, &window, on_debug_write, &window),
        "map the debug units");
  }
  uc_hook hook = 0;
  UnicornCore::check(uc_hook_add(uc, &hook, UC_HOOK_MEM_READ_PROT,
                                 reinterpret_cast<void*>(on_unreadable), this, 1, 0),
                     "watch the unused address space for reads");
  for (const std::uint32_t base : {std::uint32_t{0}, kFlashBase}) {
    UnicornCore::check(
        uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(on_flash_write),
                    this, base, base + kFlashSize - 1),
        "watch flash for writes");
  }
}

void MemoryMap::load_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  if (offset > kFlashSize || bytes.size() > kFlashSize - offset) {
    throw std::out_of_range("the image (" + std::to_string(bytes.size()) +
                            " bytes at flash offset " + hex(offset) +
                            ") does not fit in the 512 KiB of flash: link it for the STM32F401RE");
  }
  std::copy(bytes.begin(), bytes.end(), flash_.begin() + offset);
  forget_code(offset, static_cast<std::uint32_t>(bytes.size()));
}

// Drops the engine's translations of flash bytes that changed behind its back. (A flush of the
// whole translation cache costs a fraction of a second with the large fault regions mapped.)
void MemoryMap::forget_code(std::uint32_t offset, std::uint32_t size) {
  for (const std::uint32_t base : {std::uint32_t{0}, kFlashBase}) {
    uc_ctl_remove_cache(core_.engine(), std::uint64_t{base} + offset,
                        std::uint64_t{base} + offset + size);
  }
}

bool MemoryMap::debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const std::uint64_t end = std::uint64_t{address} + size;
  for (const std::uint32_t base : {std::uint32_t{0}, kFlashBase}) {
    if (address >= base && end <= std::uint64_t{base} + kFlashSize) {
      std::copy(bytes.begin(), bytes.end(), flash_.begin() + (address - base));
      forget_code(address - base, size);
      return true;
    }
  }
  if (address >= kSramBase && end <= kSramEnd) {
    std::copy(bytes.begin(), bytes.end(), sram_.begin() + (address - kSramBase));
    uc_ctl_remove_cache(core_.engine(), address, end);
    return true;
  }
  const bool device = address >= kPeripheralBase && end <= kPeripheralBase + kPeripheralSize;
  const bool scs =
      address >= SystemControl::kBase && end <= SystemControl::kBase + SystemControl::kSize;
  if (!device && !scs) {
    return false;
  }
  const unsigned unit = (size == 4 || size == 2) && address % size == 0 ? size : 1U;
  for (std::uint32_t at = 0; at < size; at += unit) {
    std::uint32_t value = 0;
    for (unsigned b = 0; b < unit; ++b) {
      value |= std::uint32_t{bytes[at + b]} << (8 * b);
    }
    if (device) {
      peripheral_write(address + at, value, unit);
    } else if (!system_control_.write(address + at - SystemControl::kBase, value, unit)) {
      return false;
    }
  }
  return true;
}

void MemoryMap::forget_translations() {
  forget_code(0, kFlashSize);
  uc_ctl_remove_cache(core_.engine(), kSramBase, std::uint64_t{kSramBase} + kSramSize);
}

void MemoryMap::forget_translations(std::uint32_t address, std::uint32_t size) {
  if (contains(0, kFlashSize, address, size) || contains(kFlashBase, kFlashSize, address, size)) {
    forget_code(address % kFlashBase, size);
  } else {
    uc_ctl_remove_cache(core_.engine(), address, std::uint64_t{address} + size);
  }
}

void MemoryMap::attach(Peripheral& peripheral, const BusSlot& slot) {
  const std::uint64_t end = std::uint64_t{slot.base} + slot.size;
  if (slot.base < kPeripheralBase || end > kPeripheralBase + kPeripheralSize) {
    throw std::invalid_argument(std::string(peripheral.name()) + " at " + hex(slot.base) +
                                " lies outside the peripheral space 0x40000000-0x5FFFFFFF");
  }
  const auto at =
      std::upper_bound(attached_.begin(), attached_.end(), slot.base,
                       [](std::uint32_t base, const Attached& entry) { return base < entry.base; });
  const bool overlaps_next = at != attached_.end() && end > at->base;
  const bool overlaps_previous = at != attached_.begin() && std::prev(at)->end > slot.base;
  if (overlaps_next || overlaps_previous) {
    throw std::invalid_argument(std::string(peripheral.name()) + " at " + hex(slot.base) +
                                " overlaps a peripheral attached before");
  }
  if (slot.base % kPage != 0 || slot.size % kPage != 0 || slot.size == 0) {
    throw std::invalid_argument(std::string(peripheral.name()) + " at " + hex(slot.base) +
                                " needs a window of whole 1 KiB pages, as on the chip");
  }
  attached_.insert(
      at, {slot.base, static_cast<std::uint32_t>(end), &peripheral, slot.gate, slot.reset});
  if (peripheral_space_mapped_) {
    cut_window(slot, peripheral.name());
  }
}

// The peripheral space is mapped when the core first runs, once its peripherals are attached:
// cutting a window out of a large mapped region costs the engine a TLB flush per page.
void MemoryMap::map_peripheral_space() {
  if (peripheral_space_mapped_) {
    return;
  }
  peripheral_space_mapped_ = true;
  std::uint64_t next = kPeripheralBase;
  for (const Attached& entry : attached_) {
    if (entry.base > next) {
      map_peripheral_gap(static_cast<std::uint32_t>(next), entry.base - next);
    }
    map_peripheral_window(entry.base, entry.end - entry.base, entry.peripheral->name());
    next = entry.end;
  }
  const std::uint64_t end = std::uint64_t{kPeripheralBase} + kPeripheralSize;
  if (end > next) {
    map_peripheral_gap(static_cast<std::uint32_t>(next), end - next);
  }
}

void MemoryMap::map_peripheral_window(std::uint32_t base, std::uint64_t size,
                                      std::string_view name) {
  FaultRegion& window = peripheral_windows_.emplace_back(FaultRegion{this, base, size});
  UnicornCore::check(uc_mmio_map(core_.engine(), base, size, on_peripheral_read, &window,
                                 on_peripheral_write, &window),
                     "map " + std::string(name));
}

// A peripheral attached after the core ran: its window is cut out of the unused space.
void MemoryMap::cut_window(const BusSlot& slot, std::string_view name) {
  const std::uint64_t end = std::uint64_t{slot.base} + slot.size;
  const auto gap = std::find_if(
      peripheral_gaps_.begin(), peripheral_gaps_.end(), [&slot](const FaultRegion& region) {
        return slot.base >= region.base && slot.base - region.base < region.size;
      });
  const FaultRegion around = *gap;
  UnicornCore::check(uc_mem_unmap(core_.engine(), around.base, around.size),
                     "unmap the unused peripheral space around " + std::string(name));
  peripheral_gaps_.erase(gap);
  if (slot.base > around.base) {
    map_peripheral_gap(around.base, slot.base - around.base);
  }
  if (around.base + around.size > end) {
    map_peripheral_gap(static_cast<std::uint32_t>(end), around.base + around.size - end);
  }
  map_peripheral_window(slot.base, slot.size, name);
}

// Unused peripheral space: unreadable (a precise fault), and a write there is a bus fault.
void MemoryMap::map_peripheral_gap(std::uint32_t base, std::uint64_t size) {
  FaultRegion& gap = peripheral_gaps_.emplace_back(FaultRegion{this, base, size});
  UnicornCore::check(
      uc_mmio_map(core_.engine(), base, size, nullptr, nullptr, on_peripheral_write, &gap),
      "map the unused peripheral space");
}

std::span<const std::uint8_t> MemoryMap::memory(std::uint32_t address, std::uint32_t size) const {
  if (contains(0, kFlashSize, address, size)) {
    return std::span(flash_).subspan(address, size);
  }
  if (contains(kFlashBase, kFlashSize, address, size)) {
    return std::span(flash_).subspan(address - kFlashBase, size);
  }
  if (in_sram(address, size)) {
    return std::span(sram_).subspan(address - kSramBase, size);
  }
  return {};
}

bool MemoryMap::in_sram(std::uint32_t address, std::uint32_t size) const {
  return contains(kSramBase, kSramSize, address, size);
}

std::vector<BlockCache::CodeRegion> MemoryMap::code_regions() const {
  return {{0, flash_}, {kFlashBase, flash_}, {kSramBase, sram_}};
}

void MemoryMap::restore_flash() {
  for (auto it = flash_writes_.rbegin(); it != flash_writes_.rend(); ++it) {
    std::memcpy(flash_.data() + it->offset, it->before.data(), it->size);
    forget_code(it->offset, it->size);  // it may have been translated while overwritten
  }
  flash_writes_.clear();
}

bool MemoryMap::on_unreadable(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t,
                              void* user) {
  auto* map = static_cast<MemoryMap*>(user);
  const auto at = static_cast<std::uint32_t>(address);
  ++map->device_reads_.all;
  const bool peripheral_space = at - kPeripheralBase < kPeripheralSize;
  map->fault(at, false,
             peripheral_space ? "read of " + hex(at) + ", where no peripheral is modelled,"
                              : "read of unmapped address " + hex(at));
  return false;  // the read and everything after it do not happen: a precise fault
}

void MemoryMap::on_fault_write(uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value,
                               void* user) {
  const auto* region = static_cast<FaultRegion*>(user);
  const auto address = static_cast<std::uint32_t>(region->base + offset);
  region->map->fault(address, true,
                     "write of " + hex(static_cast<std::uint32_t>(value)) +
                         " to unmapped address " + hex(address));
}

std::uint64_t MemoryMap::on_peripheral_read(uc_engine*, std::uint64_t offset, unsigned size,
                                            void* user) {
  const auto* window = static_cast<FaultRegion*>(user);
  MemoryMap* map = window->map;
  const auto address = static_cast<std::uint32_t>(window->base + offset);
  return map->peripheral_read(address, size);
}

void MemoryMap::on_peripheral_write(uc_engine*, std::uint64_t offset, unsigned size,
                                    std::uint64_t value, void* user) {
  const auto* window = static_cast<FaultRegion*>(user);
  MemoryMap* map = window->map;
  const auto address = static_cast<std::uint32_t>(window->base + offset);
  map->at_access_cycle(false, address, [&] {
    map->peripheral_write(address, static_cast<std::uint32_t>(value), size);
    return 0U;
  });
}

std::uint64_t MemoryMap::on_debug_read(uc_engine*, std::uint64_t offset, unsigned size,
                                       void* user) {
  const auto* window = static_cast<FaultRegion*>(user);
  MemoryMap& map = *window->map;
  const auto address = static_cast<std::uint32_t>(window->base + offset);
  ++map.device_reads_.all;
  map.check_alignment([] { return "the debug units"; }, address, size);
  return map.at_access_cycle(true, address,
                             [&] { return map.system_control_.debug_units().read(address, size); });
}

void MemoryMap::on_debug_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                               void* user) {
  const auto* window = static_cast<FaultRegion*>(user);
  MemoryMap& map = *window->map;
  const auto address = static_cast<std::uint32_t>(window->base + offset);
  map.check_alignment([] { return "the debug units"; }, address, size);
  map.at_access_cycle(false, address, [&] {
    map.system_control_.debug_units().write(address, static_cast<std::uint32_t>(value), size);
    return 0U;
  });
}

std::uint64_t MemoryMap::on_scs_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  auto* map = static_cast<MemoryMap*>(user);
  const auto address = static_cast<std::uint32_t>(SystemControl::kBase + offset);
  ++map->device_reads_.all;  // SysTick CTRL clears COUNTFLAG: never counted as repeatable
  map->check_alignment(scs_name, address, size);
  if (map->unprivileged()) {
    map->fault(address, false,
               "unprivileged read of " + hex(address) + " in the System Control Space",
               kScsReadFaultLate);
    return 0;
  }
  std::uint32_t value = 0;
  const bool decoded = map->at_access_cycle(true, address, [&] {
    return map->system_control_.read(static_cast<std::uint32_t>(offset), size, value) ? 1U : 0U;
  }) != 0;
  if (!decoded) {
    map->fault(
        address, false,
        "read of " + hex(address) + " in the System Control Space, where no register is modelled,",
        kScsReadFaultLate);
  }
  return value;
}

void MemoryMap::on_scs_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                             void* user) {
  auto* map = static_cast<MemoryMap*>(user);
  const auto address = static_cast<std::uint32_t>(SystemControl::kBase + offset);
  map->check_alignment(scs_name, address, size);
  const auto word = static_cast<std::uint32_t>(value);
  if (map->unprivileged()) {
    map->fault(address, true,
               "unprivileged write of " + hex(word) + " to " + hex(address) +
                   " in the System Control Space");
    return;
  }
  const bool decoded = map->at_access_cycle(false, address, [&] {
    return map->system_control_.write(static_cast<std::uint32_t>(offset), word, size) ? 1U : 0U;
  }) != 0;
  if (!decoded) {
    map->fault(address, true,
               "write of " + hex(word) + " to " + hex(address) +
                   " in the System Control Space, where no register is modelled,");
  }
}

bool MemoryMap::on_flash_write(uc_engine*, uc_mem_type, std::uint64_t address, int size,
                               std::int64_t value, void* user) {
  auto* map = static_cast<MemoryMap*>(user);
  const auto offset = static_cast<std::uint32_t>(address % kFlashBase);
  FlashWrite write{offset, static_cast<unsigned>(std::clamp(size, 0, 8)), {}};
  write.size = std::min<unsigned>(write.size, kFlashSize - offset);
  std::memcpy(write.before.data(), map->flash_.data() + offset, write.size);
  map->flash_writes_.push_back(write);
  map->fault(static_cast<std::uint32_t>(address), true,
             "write of " + hex(static_cast<std::uint32_t>(value)) + " to flash at " +
                 hex(static_cast<std::uint32_t>(address)),
             "flash is programmed only through the FLASH interface");
  return true;  // the engine stores anyway; undo_flash_writes() restores the bytes
}

// Reads reach only a peripheral's own window: elsewhere the space is unreadable.
std::uint32_t MemoryMap::peripheral_read(std::uint32_t address, unsigned size) {
  ++device_reads_.all;
  const Attached* entry = find(address);
  const std::uint32_t offset = address - entry->base;
  const bool aligned = address % size == 0;  // an unaligned read is reported each time
  const bool clock_off = !clocked(*entry);
  const bool reset = !clock_off && in_reset(*entry);
  const auto read = [&] {
    wait_on_bus(*entry);
    return clock_off ? 0U
           : reset   ? entry->peripheral->peek(offset, size)
                     : entry->peripheral->read(offset, size);
  };
  // Off (0 until RCC is written), in reset (its reset values) or a repeatable register, with no
  // event due before the block's end: the read returns the same at any cycle of its block and
  // needs no clock of its own.
  if (aligned && (clock_off || reset || entry->peripheral->read_repeatable(offset)) &&
      (timeline_ == nullptr || timeline_->next_due() > timeline_->now())) {
    ++device_reads_.repeatable;
    const std::uint32_t value = read();
    last_logged_ = {address, size, value};
    ++reads_logged_;
    return value;
  }
  return at_access_cycle(true, address, [&] {
    check_alignment([entry] { return entry->peripheral->name(); }, address, size);
    return read();
  });
}

void MemoryMap::peripheral_write(std::uint32_t address, std::uint32_t value, unsigned size) {
  const Attached* entry = find(address);
  if (entry == nullptr) {
    fault(address, true,
          "write of " + hex(value) + " to " + hex(address) + ", where no peripheral is modelled,");
    return;
  }
  Peripheral& peripheral = *entry->peripheral;
  check_alignment([&peripheral] { return peripheral.name(); }, address, size);
  wait_on_bus(*entry);
  if (!clocked(*entry)) {
    diagnostics_.report(peripheral.name(), "write of " + hex(value) + " to " + hex(address) +
                                               " is ignored because the peripheral's clock is "
                                               "off: enable its clock in RCC first");
    return;
  }
  if (in_reset(*entry)) {
    diagnostics_.report(peripheral.name(), "write of " + hex(value) + " to " + hex(address) +
                                               " is ignored because the peripheral is held in "
                                               "reset: clear its reset bit in RCC first");
    return;
  }
  peripheral.write(address - entry->base, value, size);
}

void MemoryMap::wait_on_bus(const Attached& entry) const {
  constexpr std::uint32_t kApb1Enr = 0x40;
  constexpr std::uint32_t kApb2Enr = 0x44;
  if (!on_bus_wait_ || clocks_ == nullptr || !entry.gate) {
    return;
  }
  if (entry.gate->rcc_offset == kApb1Enr) {
    on_bus_wait_(clocks_->core_cycles_per_pclk1());
  } else if (entry.gate->rcc_offset == kApb2Enr) {
    on_bus_wait_(clocks_->core_cycles_per_pclk2());
  }
}

// A repeatable read returns what the register holds (Peripheral::peek) and changes nothing, so
// reading it now would give what peek() gives now.
bool MemoryMap::one_logged_read_unchanged() const {
  if (reads_logged_ != 1) {
    return false;
  }
  const Attached* entry = find(last_logged_.address);
  const std::uint32_t now =
      clocked(*entry)
          ? entry->peripheral->peek(last_logged_.address - entry->base, last_logged_.size)
          : 0U;
  return now == last_logged_.value;
}

std::uint32_t MemoryMap::peek_peripheral(std::uint32_t address) const {
  const Attached* entry = find(address);
  return entry == nullptr || !clocked(*entry) ? 0
                                              : entry->peripheral->peek(address - entry->base, 4);
}

// Thread mode with CONTROL.nPRIV set: the System Control Space is out of reach (STIR, the one
// exception with CCR.USERSETMPEND, is not modelled).
bool MemoryMap::unprivileged() const {
  constexpr std::uint32_t kIpsrMask = 0x1FFU;
  constexpr std::uint32_t kControlNpriv = 1U << 0;
  return (core_.reg(UC_ARM_REG_IPSR) & kIpsrMask) == 0 &&
         (core_.reg(UC_ARM_REG_CONTROL) & kControlNpriv) != 0;
}

const MemoryMap::Attached* MemoryMap::find(std::uint32_t address) const {
  const auto at =
      std::upper_bound(attached_.begin(), attached_.end(), address,
                       [](std::uint32_t a, const Attached& entry) { return a < entry.base; });
  if (at == attached_.begin()) {
    return nullptr;
  }
  const Attached& entry = *std::prev(at);
  return address < entry.end ? &entry : nullptr;
}

void MemoryMap::report_unaligned(std::string_view target, std::uint32_t address, unsigned size) {
  diagnostics_.report(target, "unaligned " + std::to_string(size) + "-byte access at " +
                                  hex(address) + ", which is unpredictable for device memory");
}

void MemoryMap::fault(std::uint32_t address, bool write, const std::string& access,
                      std::string_view why) {
  diagnostics_.report("bus",
                      access + " is a bus fault" + (why.empty() ? "" : ": ") + std::string(why));
  on_fault_(BusFault{address, write});
}

}  // namespace quarvel::sim
