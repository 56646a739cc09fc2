#include "peripherals/flash_interface.h"

#include <functional>
#include <string>

namespace quarvel::sim {
namespace {

constexpr std::uint32_t kAcr = 0x00;
constexpr std::uint32_t kKeyr = 0x04;
constexpr std::uint32_t kOptkeyr = 0x08;
constexpr std::uint32_t kSr = 0x0C;
constexpr std::uint32_t kCr = 0x10;
constexpr std::uint32_t kOptcr = 0x14;

// ACR
constexpr std::uint32_t kLatencyMask = 0xFU;
constexpr std::uint32_t kPrftEn = 1U << 8;
constexpr std::uint32_t kIcEn = 1U << 9;
constexpr std::uint32_t kDcEn = 1U << 10;
constexpr std::uint32_t kIcRst = 1U << 11;
constexpr std::uint32_t kDcRst = 1U << 12;
// CR, OPTCR
constexpr std::uint32_t kCrStrt = 1U << 16;
constexpr std::uint32_t kCrLock = 1U << 31;
constexpr std::uint32_t kOptLock = 1U << 0;
constexpr std::uint32_t kOptStrt = 1U << 1;

constexpr std::uint32_t kWaitStateStepHz = 30'000'000U;  // per wait state at 2.7-3.6 V

}  // namespace

void FlashInterface::reset() {
  regs_.reset();
  configure_accelerator();
  cr_lock_ = KeyLock{cr_lock_.key1, cr_lock_.key2};
  optcr_lock_ = KeyLock{optcr_lock_.key1, optcr_lock_.key2};
}

bool FlashInterface::KeyLock::accept(std::uint32_t key) {
  if (locked_out) {
    return false;
  }
  if (step == 0 && key == key1) {
    step = 1;
    return false;
  }
  if (step == 1 && key == key2) {
    step = 0;
    return true;
  }
  step = 0;
  locked_out = true;
  return false;
}

FlashInterface::FlashInterface(std::string_view name, Diagnostics& diagnostics, Rcc& rcc)
    : RegisterPeripheral(regs_),
      diagnostics_(diagnostics),
      rcc_(rcc),
      regs_(name, registers(), diagnostics),
      cr_lock_{0x45670123U, 0xCDEF89ABU},
      optcr_lock_{0x08192A3BU, 0x4C5D6E7FU},
      last_hclk_(rcc.hclk_hz()) {
  rcc_.add_clock_listener([this] {
    if (rcc_.hclk_hz() == last_hclk_) {
      return;
    }
    last_hclk_ = rcc_.hclk_hz();
    check_latency();
  });
}

std::vector<RegisterSpec> FlashInterface::registers() {
  const auto write_only = [this](const char* reg) {
    return [this, reg](std::uint32_t) {
      diagnostics_.report(name(), std::string(reg) + " is write-only; reading it returns 0");
      return 0U;
    };
  };
  const auto key = [this](KeyLock& lock, const char* reg, std::uint32_t target,
                          std::uint32_t lock_bit) {
    return
        [this, &lock, reg, target, lock_bit](std::uint32_t, std::uint32_t, std::uint32_t written) {
          key_written(lock, reg, target, lock_bit, written);
        };
  };
  const auto locked = [this](const char* reg, std::uint32_t offset, std::uint32_t lock_bit,
                             std::uint32_t start_bit, const char* operation) {
    return std::bind_front(&FlashInterface::locked_register_written, this, reg, offset, lock_bit,
                           start_bit, operation);
  };
  return {
      {.offset = kAcr,
       .name = "ACR",
       .writable = 0x00001F0FU,
       .on_write = std::bind_front(&FlashInterface::acr_written, this)},
      {.offset = kKeyr,
       .name = "KEYR",
       .on_read = write_only("KEYR"),
       .on_write = key(cr_lock_, "KEYR", kCr, kCrLock)},
      {.offset = kOptkeyr,
       .name = "OPTKEYR",
       .on_read = write_only("OPTKEYR"),
       .on_write = key(optcr_lock_, "OPTKEYR", kOptcr, kOptLock)},
      {.offset = kSr, .name = "SR", .write_one_clears = 0x000001F3U},
      {.offset = kCr,
       .name = "CR",
       .reset = kCrLock,
       .writable = 0x8301037FU,
       .on_write = locked("CR", kCr, kCrLock, kCrStrt, "Flash erase and programming are")},
      {.offset = kOptcr,
       .name = "OPTCR",
       .reset = 0x0FFFAAEDU,
       .writable = 0x80FFFFEFU,
       .on_write = locked("OPTCR", kOptcr, kOptLock, kOptStrt, "Option-byte programming is")},
  };
}

// No register here has a read side effect.
bool FlashInterface::read_repeatable(std::uint32_t offset) const {
  return regs_.plain_read(offset);
}

void FlashInterface::connect(FlashAccelerator& accelerator) {
  accelerator_ = &accelerator;
  configure_accelerator();
}

void FlashInterface::configure_accelerator() const {
  if (accelerator_ == nullptr) {
    return;
  }
  const std::uint32_t acr = regs_.get(kAcr);
  accelerator_->configure({.latency = acr & kLatencyMask,
                           .prefetch = (acr & kPrftEn) != 0,
                           .instruction_cache = (acr & kIcEn) != 0,
                           .data_cache = (acr & kDcEn) != 0});
}

unsigned FlashInterface::latency() const {
  return regs_.get(kAcr) & kLatencyMask;
}

unsigned FlashInterface::required_wait_states(std::uint32_t hclk_hz) {
  return hclk_hz == 0 ? 0 : (hclk_hz - 1U) / kWaitStateStepHz;
}

void FlashInterface::acr_written(std::uint32_t before, std::uint32_t after, std::uint32_t) {
  std::uint32_t acr = after;
  struct Cache {
    std::uint32_t enable, reset;
    const char* text;
  };
  for (const Cache& cache : {Cache{kIcEn, kIcRst, "ICRST written while the instruction cache"},
                             Cache{kDcEn, kDcRst, "DCRST written while the data cache"}}) {
    if ((before & cache.enable) == 0 || ((before ^ after) & cache.reset) == 0) {
      continue;
    }
    acr = (acr & ~cache.reset) | (before & cache.reset);
    diagnostics_.report(name(), std::string(cache.text) +
                                    " is enabled; the cache reset is ignored (disable the "
                                    "cache first)");
  }
  if (acr != after) {
    regs_.set(kAcr, acr);
  }
  if (accelerator_ != nullptr) {
    // A reset bit written to 1 while its cache is off empties the cache.
    if ((acr & ~before & kIcRst) != 0) {
      accelerator_->reset_instruction_cache();
    }
    if ((acr & ~before & kDcRst) != 0) {
      accelerator_->reset_data_cache();
    }
  }
  configure_accelerator();
  if ((acr & kLatencyMask) < (before & kLatencyMask)) {
    check_latency();
  }
}

void FlashInterface::key_written(KeyLock& lock, const char* reg, std::uint32_t target,
                                 std::uint32_t lock_bit, std::uint32_t key) {
  if (!regs_.bits_set(target, lock_bit)) {
    return;
  }
  if (lock.accept(key)) {
    regs_.clear_bits(target, lock_bit);
  } else if (lock.locked_out) {
    diagnostics_.report(name(), "wrong key sequence on " + std::string(reg) +
                                    ": the register it guards stays locked until reset (the "
                                    "chip also raises a bus error)");
  }
}

void FlashInterface::locked_register_written(const char* reg, std::uint32_t offset,
                                             std::uint32_t lock_bit, std::uint32_t start_bit,
                                             const char* operation, std::uint32_t before,
                                             std::uint32_t after, std::uint32_t) {
  if ((before & lock_bit) != 0) {
    if (after == before) {
      return;
    }
    regs_.set(offset, before);
    diagnostics_.report(name(), std::string(reg) +
                                    " written while locked; the write is ignored (unlock it "
                                    "through its key register first)");
    return;
  }
  if ((after & start_bit) == 0) {
    return;
  }
  regs_.clear_bits(offset, start_bit);
  diagnostics_.report(name(),
                      std::string(operation) + " not available on the board; the start is ignored");
}

void FlashInterface::check_latency() {
  const std::uint32_t hclk = rcc_.hclk_hz();
  const unsigned needed = required_wait_states(hclk);
  if (latency() >= needed) {
    return;
  }
  diagnostics_.report(name(), "LATENCY is " + std::to_string(latency()) +
                                  " wait states, too few for HCLK " + format_hz(hclk) +
                                  " at 2.7-3.6 V: at least " + std::to_string(needed) +
                                  " are needed");
}

}  // namespace quarvel::sim
