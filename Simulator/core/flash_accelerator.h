// The flash memory's read path as RM0368 ("Read interface", "Adaptive real-time memory
// accelerator") gives it: flash is read 128 bits (a line of 16 bytes) at a time, in LATENCY
// wait states plus one cycle; the prefetch buffer reads the next line while the current one
// executes; the instruction cache keeps 64 lines and the data cache 8 (what the firmware fetched
// or loaded from flash); a cache reset empties one (FLASH_ACR ICRST, DCRST).
//
// What it costs here, in core cycles beyond the zero-wait-state timings:
// - code, entered by a jump (taken branch, exception): its first line costs LATENCY unless the
//   instruction cache holds it; each further line in sequence costs nothing with the prefetch
//   buffer on (it is read while the line before executes: this assumes the line before takes at
//   least LATENCY + 1 cycles, which 16 bytes of code do at the latencies the clock allows), and
//   LATENCY without it unless the instruction cache holds it;
// - a data read from flash (PC-relative literal, vector fetch): LATENCY unless the data cache
//   holds its line.
// Lines read from flash are kept by the enabled cache, the line kept longest making room.
// Simplified: the caches are fully associative and replace first in, first out (the manual gives
// only the line counts), and data reads from flash through a register address (const tables)
// are not seen, so they cost no wait states.
#ifndef QUARVEL_SIM_CORE_FLASH_ACCELERATOR_H
#define QUARVEL_SIM_CORE_FLASH_ACCELERATOR_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarvel::sim {

class FlashAccelerator {
 public:
  struct Settings {
    unsigned latency = 0;  // wait states
    bool prefetch = false;
    bool instruction_cache = false;
    bool data_cache = false;
    bool operator==(const Settings&) const = default;
  };
  static constexpr unsigned kLineBytes = 16;
  static constexpr unsigned kInstructionLines = 64;
  static constexpr unsigned kDataLines = 8;

  FlashAccelerator();

  void configure(const Settings& settings) {
    if (!(settings == settings_)) {
      settings_ = settings;
      ++epoch_;
      note_restart();
    }
  }
  const Settings& settings() const { return settings_; }
  void reset_instruction_cache() {
    instruction_.clear();
    ++epoch_;
    note_restart();
  }
  void reset_data_cache() {
    data_.clear();
    ++epoch_;
    note_restart();
  }
  // Reset: settings at their reset values, both caches empty, nothing prefetched.
  void reset();

  // The flash line holding `address` (flash at 0x08000000 or its alias at 0), or nullopt.
  static std::optional<std::uint32_t> line_of(std::uint32_t address) {
    const std::uint32_t offset = address >= kFlashAlias ? address - kFlashAlias : address;
    if (offset < kFlashBytes) {
      return offset / kLineBytes;
    }
    return std::nullopt;
  }

  // Wait cycles to fetch the code of a block on lines [first, last]. (Inline: this runs before
  // every block from flash.)
  unsigned fetch(std::uint32_t first, std::uint32_t last) {
    unsigned wait = 0;
    for (std::uint32_t line = first; line <= last; ++line) {
      if (line == current_) {
        continue;  // being executed: read already
      }
      if (line == current_ + 1 && settings_.prefetch) {
        if (settings_.instruction_cache && !instruction_.holds(line)) {
          instruction_.keep(line, ++changes_);  // the prefetched line
          ++misses_;
        }
      } else {
        wait += read_line(line, settings_.instruction_cache, instruction_);
      }
      current_ = line;
    }
    return wait;
  }
  // Code is no longer fetched in sequence (an exception, a stop): the next fetch is a jump.
  void break_sequence() { current_ = kNoLine; }
  // Wait cycles of a data read from flash line `line`.
  unsigned read_data(std::uint32_t line) { return read_line(line, settings_.data_cache, data_); }
  // Lines a cache has taken in so far: while it stays the same, the same code and data cost the
  // same on every pass.
  std::uint64_t misses() const { return misses_; }
  // Changes whenever a cache's contents or the settings change: while it stays the same, reading
  // the same lines from the same current line costs the same and changes nothing but the current
  // line (hits do not reorder first-in-first-out caches).
  std::uint64_t epoch() const { return epoch_ + misses_; }
  // A count that grows whenever a line leaves a cache or the settings change; and whether, since
  // it read `since`, the settings stayed and no code line in [first, last] nor data line in
  // `data_lines` left its cache. Lines all held then cost the same now, from the same current
  // line, and change nothing but it.
  std::uint64_t changes() const { return changes_; }
  bool kept_since(std::uint64_t since, std::uint32_t first, std::uint32_t last,
                  std::span<const std::uint32_t> data_lines) const {
    if (since < restarted_at_) {
      return false;
    }
    for (std::uint32_t line = first; line <= last; ++line) {
      if (instruction_.left_at(line) > since) {
        return false;
      }
    }
    for (const std::uint32_t line : data_lines) {
      if (data_.left_at(line) > since) {
        return false;
      }
    }
    return true;
  }
  std::uint32_t current_line() const { return current_; }
  void set_current_line(std::uint32_t line) { current_ = line; }

 private:
  static constexpr std::uint32_t kFlashAlias = 0x08000000U;
  static constexpr std::uint32_t kFlashBytes = 512U * 1024U;
  static constexpr std::uint32_t kNoLine = 0xFFFFFFFFU;

  // A fully associative cache of `ways` lines, first in first out.
  class Cache {
   public:
    explicit Cache(unsigned ways);
    bool holds(std::uint32_t line) const { return held_[line] != 0; }
    // A line it does not hold; the line it replaces is stamped `change`.
    void keep(std::uint32_t line, std::uint64_t change);
    void clear();
    // The change count when `line` last left it (0: never).
    std::uint64_t left_at(std::uint32_t line) const { return left_at_[line]; }

   private:
    std::size_t ways_;
    std::vector<std::uint8_t> held_;      // by line
    std::vector<std::uint64_t> left_at_;  // by line
    std::vector<std::uint32_t> lines_;
    std::size_t next_ = 0;  // the way replaced next, once all are used
  };

  unsigned read_line(std::uint32_t line, bool cached, Cache& cache) {
    if (!cached) {
      return settings_.latency;
    }
    if (cache.holds(line)) {
      return 0;
    }
    cache.keep(line, ++changes_);
    ++misses_;
    return settings_.latency;
  }
  void note_restart() { restarted_at_ = ++changes_; }

  Settings settings_;
  Cache instruction_{kInstructionLines};
  Cache data_{kDataLines};
  std::uint32_t current_ = kNoLine;  // the line the core executes from
  std::uint64_t misses_ = 0;
  std::uint64_t epoch_ = 0;
  std::uint64_t changes_ = 0;
  std::uint64_t restarted_at_ = 0;  // changes_ at the last settings change or cache reset
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_FLASH_ACCELERATOR_H
