#include "core/memory_map.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/chip_parts.h"
#include "core/cpu.h"
#include "core/hex.h"

namespace quarvel::sim {
namespace {

// cpu.h names flash and SRAM too: they must be the table's.

// Flash and its boot alias at 0 hold the same bytes: an address in either is its offset into
// flash modulo flash's base.
constexpr auto kFlashViews = regions_of_kind<RegionKind::Flash>();
static_assert(kFlashViews.size() == 2 && kFlashViews[0].base == 0 &&
              kFlashViews[0].size == kFlashRegion.size &&
              kFlashViews[1].base == kFlashRegion.base && kFlashRegion.size <= kFlashRegion.base);
std::uint32_t flash_offset(std::uint32_t address) {
  return address % kFlashRegion.base;
}
bool in_flash(std::uint32_t address, std::uint32_t size) {
  return std::any_of(kFlashViews.begin(), kFlashViews.end(),
                     [&](const MemoryRegion& view) { return view.contains(address, size); });
}

// A device callback cannot stop the engine at the reading instruction.
constexpr std::string_view kScsReadFaultLate =
    "the board takes it after the reading instruction's block, with 0 read, not at the "
    "instruction itself (not modelled precisely)";

std::string_view scs_name() {
  return kSystemControlRegion.name;
}

std::string map_failure(std::string_view name) {
  return "map " + std::string(name);
}

// " (ADC1 is part of the STM32F401 but not on this board)" for an address of a part the chip has
// and the board does not; empty elsewhere.
std::string unmodelled_part(std::uint32_t address) {
  const std::optional<std::string_view> part = chip_part_at(address);
  return part ? " (" + std::string(*part) + " is part of the STM32F401 but not on this board)"
              : std::string();
}

}  // namespace

MemoryMap::MemoryMap(UnicornCore& core, SystemControl& system_control, Diagnostics& diagnostics,
                     Clock clock, std::function<void(const BusFault&)> on_fault)
    : core_(core),
      system_control_(system_control),
      diagnostics_(diagnostics),
      on_fault_(std::move(on_fault)),
      clock_(std::move(clock)),
      flash_(kFlashRegion.size),
      sram_(kSramRegion.size) {
  uc_engine* uc = core_.engine();
  constexpr std::uint32_t kReadExecute = UC_PROT_READ | UC_PROT_EXEC;
  auto debug_window = debug_windows_.begin();
  for (const MemoryRegion& region : kMemoryRegions) {
    switch (region.kind) {
      case RegionKind::Flash:
        UnicornCore::check(
            uc_mem_map_ptr(uc, region.base, region.size, kReadExecute, flash_.data()),
            map_failure(region.name));
        break;
      case RegionKind::Sram:
        UnicornCore::check(uc_mem_map_ptr(uc, region.base, region.size, UC_PROT_ALL, sram_.data()),
                           map_failure(region.name));
        break;
      case RegionKind::Peripherals:
        break;  // once the peripherals are attached: map_peripheral_space()
      case RegionKind::BitBandAlias:
        UnicornCore::check(uc_mmio_map(uc, region.base, region.size, on_sram_alias_read, this,
                                       on_sram_alias_write, this),
                           map_failure(region.name));
        break;
      case RegionKind::SystemControl:
        UnicornCore::check(
            uc_mmio_map(uc, region.base, region.size, on_scs_read, this, on_scs_write, this),
            map_failure(region.name));
        break;
      case RegionKind::DebugUnits: {
        FaultRegion& window = *debug_window++;
        window = {this, region.base, region.size};
        UnicornCore::check(uc_mmio_map(uc, window.base, window.size, on_debug_read, &window,
                                       on_debug_write, &window),
                           map_failure(region.name));
        break;
      }
    }
  }
  // Unreadable: a read there stops the engine at the reading instruction (on_unreadable).
  for (std::size_t i = 0; i < kUnmappedRanges.size(); ++i) {
    FaultRegion& region = fault_regions_[i];
    region = {this, kUnmappedRanges[i].base, kUnmappedRanges[i].size};
    UnicornCore::check(
        uc_mmio_map(uc, region.base, region.size, nullptr, nullptr, on_fault_write, &region),
        "map the unused address space");
  }
  uc_hook hook = 0;
  UnicornCore::check(uc_hook_add(uc, &hook, UC_HOOK_MEM_READ_PROT,
                                 reinterpret_cast<void*>(on_unreadable), this, 1, 0),
                     "watch the unused address space for reads");
  for (const MemoryRegion& view : kFlashViews) {
    UnicornCore::check(
        uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(on_flash_write),
                    this, view.base, view.end() - 1),
        "watch flash for writes");
  }
}

void MemoryMap::load_flash(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  if (offset > flash_.size() || bytes.size() > flash_.size() - offset) {
    throw std::out_of_range("the image (" + std::to_string(bytes.size()) +
                            " bytes at flash offset " + hex(offset) + ") does not fit in the " +
                            std::to_string(flash_.size() / 1024) +
                            " KiB of flash: link it for the STM32F401RE");
  }
  std::copy(bytes.begin(), bytes.end(), flash_.begin() + offset);
  forget_code(offset, static_cast<std::uint32_t>(bytes.size()));
}

// Drops the engine's translations of flash bytes that changed behind its back. (A flush of the
// whole translation cache costs a fraction of a second with the large fault regions mapped.)
void MemoryMap::forget_code(std::uint32_t offset, std::uint32_t size) {
  for (const MemoryRegion& view : kFlashViews) {
    uc_ctl_remove_cache(core_.engine(), std::uint64_t{view.base} + offset,
                        std::uint64_t{view.base} + offset + size);
  }
}

bool MemoryMap::debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  for (const MemoryRegion& view : kFlashViews) {
    if (view.contains(address, size)) {
      std::copy(bytes.begin(), bytes.end(), flash_.begin() + (address - view.base));
      forget_code(address - view.base, size);
      return true;
    }
  }
  if (kSramRegion.contains(address, size)) {
    std::copy(bytes.begin(), bytes.end(), sram_.begin() + (address - kSramRegion.base));
    uc_ctl_remove_cache(core_.engine(), address, std::uint64_t{address} + size);
    return true;
  }
  const bool device = kPeripheralRegion.contains(address, size);
  const bool scs = kSystemControlRegion.contains(address, size);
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
    } else if (!system_control_.write(address + at - kSystemControlRegion.base, value, unit)) {
      return false;
    }
  }
  return true;
}

void MemoryMap::forget_translations() {
  forget_code(0, kFlashRegion.size);
  uc_ctl_remove_cache(core_.engine(), kSramRegion.base, kSramRegion.end());
}

void MemoryMap::forget_translations(std::uint32_t address, std::uint32_t size) {
  if (in_flash(address, size)) {
    forget_code(flash_offset(address), size);
  } else {
    uc_ctl_remove_cache(core_.engine(), address, std::uint64_t{address} + size);
  }
}

void MemoryMap::attach(Peripheral& peripheral, const BusSlot& slot) {
  const std::uint64_t end = std::uint64_t{slot.base} + slot.size;
  if (!kPeripheralRegion.contains(slot.base, slot.size)) {
    throw std::invalid_argument(std::string(peripheral.name()) + " at " + hex(slot.base) +
                                " lies outside " + std::string(kPeripheralRegion.name) + " " +
                                hex(kPeripheralRegion.base) + "-" +
                                hex(kPeripheralRegion.end() - 1));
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
  if (slot.base % kPageSize != 0 || slot.size % kPageSize != 0 || slot.size == 0) {
    throw std::invalid_argument(std::string(peripheral.name()) + " at " + hex(slot.base) +
                                " needs a window of whole 1 KiB pages, as on the chip");
  }
  attached_.insert(at, {slot.base, static_cast<std::uint32_t>(end), &peripheral, slot.gate,
                        slot.reset, slot.bus});
  if (peripheral_space_mapped_) {
    cut_window(slot.base, slot.size, peripheral.name());
  }
}

// The peripheral space is mapped when the core first runs, once its peripherals are attached:
// cutting a window out of a large mapped region costs the engine a TLB flush per page.
void MemoryMap::map_peripheral_space() {
  if (peripheral_space_mapped_) {
    return;
  }
  peripheral_space_mapped_ = true;
  std::uint64_t next = kPeripheralRegion.base;
  for (const Window& window : peripheral_windows()) {
    if (window.base > next) {
      map_peripheral_gap(static_cast<std::uint32_t>(next), window.base - next);
    }
    map_peripheral_window(window.base, window.size, window.name, window.entry);
    next = window.base + window.size;
  }
  const std::uint64_t end = kPeripheralRegion.end();
  if (end > next) {
    map_peripheral_gap(static_cast<std::uint32_t>(next), end - next);
  }
}

// The peripherals' windows and, as one window, the bit-band alias of the peripherals' first MiB
// (an alias of no peripheral is a bus fault there): few regions keep the engine's lookups short.
std::vector<MemoryMap::Window> MemoryMap::peripheral_windows() const {
  std::vector<Window> windows;
  for (const Attached& entry : attached_) {
    windows.push_back(
        {entry.base, std::uint64_t{entry.end} - entry.base, entry.peripheral->name(), &entry});
  }
  windows.push_back({kPeripheralBitBand.alias, kPeripheralBitBand.alias_size(),
                     "the peripheral bit-band alias", nullptr});
  std::sort(windows.begin(), windows.end(),
            [](const Window& a, const Window& b) { return a.base < b.base; });
  return windows;
}

void MemoryMap::map_peripheral_window(std::uint32_t base, std::uint64_t size, std::string_view name,
                                      const Attached* entry) {
  const bool alias = entry == nullptr;
  PeripheralWindow& window = peripheral_windows_.emplace_back(
      PeripheralWindow{this, base, size, alias ? std::nullopt : std::optional<Attached>(*entry)});
  UnicornCore::check(
      uc_mmio_map(core_.engine(), base, size, alias ? on_peripheral_alias_read : on_peripheral_read,
                  &window, alias ? on_peripheral_alias_write : on_peripheral_write, &window),
      "map " + std::string(name));
}

// A peripheral attached after the core ran: its window is cut out of the unused space.
void MemoryMap::cut_window(std::uint32_t base, std::uint64_t size, std::string_view name) {
  const std::uint64_t end = std::uint64_t{base} + size;
  const auto gap = std::find_if(peripheral_gaps_.begin(), peripheral_gaps_.end(),
                                [base](const FaultRegion& region) {
                                  return base >= region.base && base - region.base < region.size;
                                });
  const FaultRegion around = *gap;
  UnicornCore::check(uc_mem_unmap(core_.engine(), around.base, around.size),
                     "unmap the unused peripheral space around " + std::string(name));
  peripheral_gaps_.erase(gap);
  if (base > around.base) {
    map_peripheral_gap(around.base, base - around.base);
  }
  if (around.base + around.size > end) {
    map_peripheral_gap(static_cast<std::uint32_t>(end), around.base + around.size - end);
  }
  map_peripheral_window(base, size, name, &*find(base));
}

// Unused peripheral space: unreadable (a precise fault), and a write there is a bus fault.
void MemoryMap::map_peripheral_gap(std::uint32_t base, std::uint64_t size) {
  FaultRegion& gap = peripheral_gaps_.emplace_back(FaultRegion{this, base, size});
  UnicornCore::check(
      uc_mmio_map(core_.engine(), base, size, nullptr, nullptr, on_peripheral_write, &gap),
      "map the unused peripheral space");
}

std::span<const std::uint8_t> MemoryMap::memory(std::uint32_t address, std::uint32_t size) const {
  for (const MemoryRegion& view : kFlashViews) {
    if (view.contains(address, size)) {
      return std::span(flash_).subspan(address - view.base, size);
    }
  }
  if (in_sram(address, size)) {
    return std::span(sram_).subspan(address - kSramRegion.base, size);
  }
  return {};
}

bool MemoryMap::in_sram(std::uint32_t address, std::uint32_t size) const {
  return kSramRegion.contains(address, size);
}

std::vector<BlockCache::CodeRegion> MemoryMap::code_regions() const {
  std::vector<BlockCache::CodeRegion> regions;
  regions.reserve(kFlashViews.size() + 1);
  for (const MemoryRegion& view : kFlashViews) {
    regions.push_back({view.base, flash_});
  }
  regions.push_back({kSramRegion.base, sram_});
  return regions;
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
  const bool peripheral_space = kPeripheralRegion.contains(at, 1);
  map->fault(at, false,
             (peripheral_space ? "read of " + hex(at) + ", where no peripheral is modelled"
                               : "read of unmapped address " + hex(at)) +
                 unmodelled_part(at) + (peripheral_space ? "," : ""));
  return false;  // the read and everything after it do not happen: a precise fault
}

void MemoryMap::on_fault_write(uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value,
                               void* user) {
  const auto* region = static_cast<FaultRegion*>(user);
  const auto address = static_cast<std::uint32_t>(region->base + offset);
  region->map->fault(address, true,
                     "write of " + hex(static_cast<std::uint32_t>(value)) +
                         " to unmapped address " + hex(address) + unmodelled_part(address));
}

std::uint64_t MemoryMap::on_peripheral_read(uc_engine*, std::uint64_t offset, unsigned size,
                                            void* user) {
  const auto* window = static_cast<PeripheralWindow*>(user);
  const auto address = static_cast<std::uint32_t>(window->base + offset);
  return window->map->peripheral_read(*window->entry, address, size);
}

void MemoryMap::on_peripheral_write(uc_engine*, std::uint64_t offset, unsigned size,
                                    std::uint64_t value, void* user) {
  const auto* window = static_cast<PeripheralWindow*>(user);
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
  const auto address = static_cast<std::uint32_t>(kSystemControlRegion.base + offset);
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
  const auto address = static_cast<std::uint32_t>(kSystemControlRegion.base + offset);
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
  const std::uint32_t offset = flash_offset(static_cast<std::uint32_t>(address));
  FlashWrite write{offset, static_cast<unsigned>(std::clamp(size, 0, 8)), {}};
  write.size = std::min<unsigned>(write.size, kFlashRegion.size - offset);
  std::memcpy(write.before.data(), map->flash_.data() + offset, write.size);
  map->flash_writes_.push_back(write);
  map->fault(static_cast<std::uint32_t>(address), true,
             "write of " + hex(static_cast<std::uint32_t>(value)) + " to flash at " +
                 hex(static_cast<std::uint32_t>(address)),
             "flash is programmed only through the FLASH interface");
  return true;  // the engine stores anyway; undo_flash_writes() restores the bytes
}

// Reads reach only a peripheral's own window: elsewhere the space is unreadable.
std::uint32_t MemoryMap::peripheral_read(const Attached& attached, std::uint32_t address,
                                         unsigned size) {
  ++device_reads_.all;
  const Attached* entry = &attached;
  const std::uint32_t offset = address - entry->base;
  const bool aligned = address % size == 0;  // an unaligned read is reported each time
  const bool clock_off = !clocked(*entry);
  const bool reset = !clock_off && in_reset(*entry);
  const auto read = [&] { return read_attached(*entry, address, size, clock_off, reset); };
  // Off (0 until RCC is written), in reset (its reset values) or a repeatable register, with no
  // event due before the block's end: the read returns the same at any cycle of its block and
  // needs no clock of its own.
  if (aligned && (clock_off || reset || entry->peripheral->read_repeatable(offset)) &&
      clock_.timeline.next_due() > clock_.timeline.now()) {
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

std::string MemoryMap::alias_access(std::string_view access, std::uint32_t address,
                                    const BitBand::Target& target) {
  return std::string(access) + " bit-band alias " + hex(address) + " (bit " +
         std::to_string(target.bit) + " of " + hex(target.address) +
         "), where no peripheral is modelled" + unmodelled_part(target.address) + ",";
}

std::uint32_t MemoryMap::read_attached(const Attached& entry, std::uint32_t address, unsigned size,
                                       bool clock_off, bool reset) {
  wait_on_bus(entry);
  const std::uint32_t offset = address - entry.base;
  return clock_off ? 0U
         : reset   ? entry.peripheral->peek(offset, size)
                   : entry.peripheral->read(offset, size);
}

std::uint32_t MemoryMap::read_attached(const Attached& entry, std::uint32_t address,
                                       unsigned size) {
  const bool clock_off = !clocked(entry);
  return read_attached(entry, address, size, clock_off, !clock_off && in_reset(entry));
}

// SRAM's alias: one bit of an SRAM byte, read or written at once (no bus of its own to wait on).
std::uint64_t MemoryMap::on_sram_alias_read(uc_engine*, std::uint64_t offset, unsigned size,
                                            void* user) {
  auto* map = static_cast<MemoryMap*>(user);
  const auto address = static_cast<std::uint32_t>(kSramBitBand.alias + offset);
  ++map->device_reads_.all;  // not repeatable: the loop proofs treat it as a device read
  map->check_alignment([] { return "the SRAM bit-band alias"; }, address, size);
  const BitBand::Target target = kSramBitBand.target_of(address, 1);
  return (map->sram_[target.address - kSramRegion.base] >> target.bit) & 1U;
}

void MemoryMap::on_sram_alias_write(uc_engine*, std::uint64_t offset, unsigned size,
                                    std::uint64_t value, void* user) {
  auto* map = static_cast<MemoryMap*>(user);
  const auto address = static_cast<std::uint32_t>(kSramBitBand.alias + offset);
  map->check_alignment([] { return "the SRAM bit-band alias"; }, address, size);
  const BitBand::Target target = kSramBitBand.target_of(address, 1);
  std::uint8_t& byte = map->sram_[target.address - kSramRegion.base];
  const auto mask = static_cast<std::uint8_t>(1U << target.bit);
  byte = (value & 1U) != 0 ? static_cast<std::uint8_t>(byte | mask)
                           : static_cast<std::uint8_t>(byte & ~mask);
}

// A peripheral's alias: the access goes through the model at the alias access's size, with its
// side effects; a write reads the register and writes it back with the bit changed.
std::uint64_t MemoryMap::on_peripheral_alias_read(uc_engine*, std::uint64_t offset, unsigned size,
                                                  void* user) {
  const auto* window = static_cast<PeripheralWindow*>(user);
  MemoryMap* map = window->map;
  const auto address = static_cast<std::uint32_t>(window->base + offset);
  ++map->device_reads_.all;
  map->check_alignment([] { return "the peripheral bit-band alias"; }, address, size);
  const BitBand::Target target = kPeripheralBitBand.target_of(address, size);
  const Attached* entry = map->find(target.address);
  if (entry == nullptr) {
    map->fault(address, false, map->alias_access("read of", address, target));
    return 0;
  }
  return map->at_access_cycle(true, address, [&] {
    return (map->read_attached(*entry, target.address, size) >> target.bit) & 1U;
  });
}

void MemoryMap::on_peripheral_alias_write(uc_engine*, std::uint64_t offset, unsigned size,
                                          std::uint64_t value, void* user) {
  const auto* window = static_cast<PeripheralWindow*>(user);
  MemoryMap* map = window->map;
  const auto address = static_cast<std::uint32_t>(window->base + offset);
  map->check_alignment([] { return "the peripheral bit-band alias"; }, address, size);
  const BitBand::Target target = kPeripheralBitBand.target_of(address, size);
  const Attached* entry = map->find(target.address);
  if (entry == nullptr) {
    map->fault(address, true, map->alias_access("write to", address, target));
    return;
  }
  map->at_access_cycle(false, address, [&] {
    const std::uint32_t before = map->read_attached(*entry, target.address, size);
    const std::uint32_t mask = 1U << target.bit;
    map->peripheral_write(target.address, (value & 1U) != 0 ? before | mask : before & ~mask, size);
    return 0U;
  });
}

void MemoryMap::peripheral_write(std::uint32_t address, std::uint32_t value, unsigned size) {
  const Attached* entry = find(address);
  if (entry == nullptr) {
    fault(address, true,
          "write of " + hex(value) + " to " + hex(address) + ", where no peripheral is modelled" +
              unmodelled_part(address) + ",");
    return;
  }
  Peripheral& peripheral = *entry->peripheral;
  check_alignment([&peripheral] { return peripheral.name(); }, address, size);
  wait_on_bus(*entry);
  if (!reachable(*entry)) {
    report_unreachable(*entry, "write of " + hex(value) + " to " + hex(address));
    return;
  }
  peripheral.write(address - entry->base, value, size);
}

void MemoryMap::report_unreachable(const Attached& entry, const std::string& access) {
  diagnostics_.report(
      entry.peripheral->name(),
      access + (clocked(entry) ? " is ignored because the peripheral is held in reset: "
                                 "clear its reset bit in RCC first"
                               : " is ignored because the peripheral's clock is off: "
                                 "enable its clock in RCC first"));
}

void MemoryMap::wait_on_bus(const Attached& entry) const {
  const unsigned wait = apb_wait(entry);
  if (wait != 0) {
    clock_.bus_wait(wait);
  }
}

unsigned MemoryMap::apb_wait(const Attached& entry) const {
  if (clocks_ == nullptr || !entry.gate) {
    return 0;
  }
  switch (entry.bus) {
    case Bus::Ahb1:
      return 0;
    case Bus::Apb1:
      return clocks_->core_cycles_per_pclk1();
    case Bus::Apb2:
      return clocks_->core_cycles_per_pclk2();
  }
  return 0;
}

// SRAM, or flash for a read: the bytes a master reaches there; nullptr elsewhere.
std::uint8_t* MemoryMap::master_memory(std::uint32_t address, unsigned size, bool write) {
  if (kSramRegion.contains(address, size)) {
    return sram_.data() + (address - kSramRegion.base);
  }
  if (!write && in_flash(address, size)) {
    return flash_.data() + flash_offset(address);
  }
  return nullptr;
}

MasterAccess MemoryMap::master_read(std::uint32_t address, unsigned size) {
  if (const std::uint8_t* bytes = master_memory(address, size, false)) {
    std::uint32_t value = 0;
    for (unsigned b = 0; b < size; ++b) {
      value |= std::uint32_t{bytes[b]} << (8 * b);
    }
    return {.ok = true, .value = value};
  }
  const Attached* entry = kPeripheralRegion.contains(address, size) ? find(address) : nullptr;
  if (entry == nullptr) {
    return {};
  }
  const unsigned wait = apb_wait(*entry);
  const std::uint32_t offset = address - entry->base;
  if (!reachable(*entry)) {
    report_unreachable(*entry, "DMA read of " + hex(address));
    return {.ok = true,
            .value = clocked(*entry) ? entry->peripheral->peek(offset, size) : 0U,
            .bus_wait = wait};
  }
  return {.ok = true, .value = entry->peripheral->read(offset, size), .bus_wait = wait};
}

MasterAccess MemoryMap::master_write(std::uint32_t address, std::uint32_t value, unsigned size) {
  if (std::uint8_t* bytes = master_memory(address, size, true)) {
    for (unsigned b = 0; b < size; ++b) {
      bytes[b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    uc_ctl_remove_cache(core_.engine(), address, std::uint64_t{address} + size);
    return {.ok = true};
  }
  const Attached* entry = kPeripheralRegion.contains(address, size) ? find(address) : nullptr;
  if (entry == nullptr) {
    return {};
  }
  const unsigned wait = apb_wait(*entry);
  if (reachable(*entry)) {
    entry->peripheral->write(address - entry->base, value, size);
  } else {
    report_unreachable(*entry, "DMA write of " + hex(value) + " to " + hex(address));
  }
  return {.ok = true, .bus_wait = wait};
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
// exception with CCR.USERSETMPEND, is not modelled; setting USERSETMPEND is reported).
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
