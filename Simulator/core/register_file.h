// A peripheral's registers as data: one row per register, as in the manual's register map.
// Side effects are small named functions attached to the rows that have them.
#ifndef QUARVEL_SIM_CORE_REGISTER_FILE_H
#define QUARVEL_SIM_CORE_REGISTER_FILE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/peripheral.h"

namespace quarvel::sim {

// Rows are written with designated initialisers naming only what differs from the defaults, e.g.
// {.offset = kSr, .name = "SR", .reset = kTxe, .write_zero_clears = kRcW0, .on_read = sr_read}.
// Bits in none of the three masks are read-only to the bus (r): only the model changes them.

// A field the chip acts on but this board does not model (a DMA request, SMBus, a clock
// output): it is stored, and the first write that takes it away from its reset value is
// reported as a firmware error naming the register and field.
struct UnmodelledField {
  std::uint32_t mask;
  std::string_view name;  // "DMAT"
  std::string_view what;  // "DMA requests for transmission"
};

struct RegisterSpec {
  std::uint32_t offset;  // byte offset of the register's word from the peripheral's base
  std::string_view name;
  std::uint32_t reset = 0;
  std::uint32_t writable = 0;           // rw bits: a write stores them
  std::uint32_t write_zero_clears = 0;  // rc_w0 bits: writing 0 clears, writing 1 keeps
  std::uint32_t write_one_clears = 0;   // rc_w1 bits: writing 1 clears, writing 0 keeps
  // Value the bus sees; may change model state (flags cleared by a read). Gets the stored word.
  std::function<std::uint32_t(std::uint32_t stored)> on_read = nullptr;
  // Runs after the write has been applied: stored word before and after, and the bits written,
  // in their place in the word (lanes a narrow write does not cover read as 0).
  std::function<void(std::uint32_t before, std::uint32_t after, std::uint32_t written)> on_write =
      nullptr;
  std::vector<UnmodelledField> unmodelled = {};
};

class RegisterFile {
 public:
  RegisterFile(std::string_view peripheral, std::vector<RegisterSpec> specs,
               Diagnostics& diagnostics);

  // Bus accesses: size 1, 2 or 4 at any offset inside a register's word. An offset with no
  // register is reported as a firmware error; reads of it return 0, writes are dropped.
  std::uint32_t read(std::uint32_t offset, unsigned size);
  void write(std::uint32_t offset, std::uint32_t value, unsigned size);

  // Model-side access to the stored words, without side effects.
  std::uint32_t get(std::uint32_t offset) const;
  void set(std::uint32_t offset, std::uint32_t value);
  void set_bits(std::uint32_t offset, std::uint32_t mask) { set(offset, get(offset) | mask); }
  void clear_bits(std::uint32_t offset, std::uint32_t mask) { set(offset, get(offset) & ~mask); }
  bool bits_set(std::uint32_t offset, std::uint32_t mask) const {
    return (get(offset) & mask) == mask;
  }

  // What a read of `size` bytes at `offset` would return from the stored word, with no read
  // side effect and no report (0 at a reserved offset).
  std::uint32_t peek(std::uint32_t offset, unsigned size) const;

  // A register at `offset` without an on_read hook: a read returns the stored word and nothing
  // else happens.
  bool plain_read(std::uint32_t offset) const;

  void reset();
  std::string_view peripheral() const { return peripheral_; }
  // Called after every bus write, every set() that changes a word and every reset(): where a
  // model recomputes what follows from its registers (its interrupt requests).
  void set_change_listener(std::function<void()> listener) { changed_ = std::move(listener); }

 private:
  struct Row {
    RegisterSpec spec;
    std::uint32_t value;
    std::uint32_t reported = 0;  // unmodelled fields already reported
  };
  void report_unmodelled(Row& row);
  Row* find(std::uint32_t word_offset);
  const Row* find(std::uint32_t word_offset) const;

  void changed() const {
    if (changed_) {
      changed_();
    }
  }

  static constexpr std::int16_t kNoRow = -1;

  std::string peripheral_;
  std::vector<Row> rows_;
  std::vector<std::int16_t> row_of_word_;  // index into rows_ by offset / 4, or kNoRow
  std::function<void()> changed_;
  Diagnostics& diagnostics_;
};

// A peripheral whose bus interface is exactly its register table: every read and write goes to
// it, and the model's behaviour lives in the table's side effects.
class RegisterPeripheral : public Peripheral {
 public:
  std::uint32_t read(std::uint32_t offset, unsigned size) final {
    return table_.read(offset, size);
  }
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) final {
    table_.write(offset, value, size);
  }
  std::uint32_t peek(std::uint32_t offset, unsigned size) const final {
    return table_.peek(offset, size);
  }

 protected:
  // `table` is a member of the model; it is only bound here and used once constructed.
  explicit RegisterPeripheral(RegisterFile& table) : table_(table) {}

 private:
  RegisterFile& table_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_REGISTER_FILE_H
