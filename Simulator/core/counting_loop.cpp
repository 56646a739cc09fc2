#include "core/counting_loop.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/thumb_decoder.h"

namespace quarvel::sim {
namespace {

// A value as the symbolic turn knows it: an invariant or the counter as the turn starts, plus
// an offset; or some function of them the analysis does not follow (opaque).
struct Value {
  enum class Base : std::uint8_t { Opaque, Constant, Register, Slot, Counter };
  Base base = Base::Opaque;
  std::uint8_t index = 0;
  std::uint32_t offset = 0;

  static Value constant(std::uint32_t v) { return {Base::Constant, 0, v}; }
  bool is_constant() const { return base == Base::Constant; }
  Value plus(std::uint32_t delta) const {
    return base == Base::Opaque ? *this : Value{base, index, offset + delta};
  }
};

// The flags the branch back reads: from a compare of `left` with `right` (CMP, SUBS), from an
// addition (only Z is the compare's, `zero_only`), or from something else (unknown).
struct Flags {
  bool known = false;
  bool zero_only = false;
  Value left;
  Value right;
};

struct SlotKey {
  unsigned base;
  std::uint32_t offset;
  unsigned size;
  bool operator==(const SlotKey&) const = default;
};

enum class Pass : std::uint8_t { FindStores, Evaluate };

// The counter plus `offset` kept in `size` bytes and loaded back (sign- or zero-extended) is
// itself only while it fits them.
LoopRange narrow_range(std::uint32_t offset, bool sign, unsigned size) {
  const unsigned bits = size * 8;
  if (sign) {
    return {offset, true, -(std::int64_t{1} << (bits - 1)), (std::int64_t{1} << (bits - 1)) - 1};
  }
  return {offset, false, 0, (std::int64_t{1} << bits) - 1};
}

// The branch's condition field as a compare's order; Always for MI, PL, VS, VC, AL and the
// encodings that are not conditions (refused).
LoopCondition condition_of(unsigned cond) {
  using C = LoopCondition;
  constexpr std::array<C, 16> kByField = {
      C::Eq, C::Ne, C::Hs, C::Lo, C::Always, C::Always, C::Always, C::Always,
      C::Hi, C::Ls, C::Ge, C::Lt, C::Gt,     C::Le,     C::Always, C::Always};
  return kByField[cond & 15U];
}

// The condition with the compare's operands swapped.
LoopCondition mirrored(LoopCondition c) {
  using C = LoopCondition;
  // In the order of the enumeration: Always, Eq, Ne, Hs, Lo, Hi, Ls, Ge, Lt, Gt, Le.
  constexpr std::array<C, 11> kMirror = {C::Always, C::Eq, C::Ne, C::Ls, C::Hi, C::Lo,
                                         C::Hs,     C::Le, C::Gt, C::Lt, C::Ge};
  return kMirror[static_cast<std::size_t>(c)];
}

// The condition that holds where `c` does not.
LoopCondition negated(LoopCondition c) {
  using C = LoopCondition;
  // In the order of the enumeration: Always, Eq, Ne, Hs, Lo, Hi, Ls, Ge, Lt, Gt, Le.
  constexpr std::array<C, 11> kNegation = {C::Always, C::Ne, C::Eq, C::Lo, C::Hs, C::Ls,
                                           C::Hi,     C::Lt, C::Ge, C::Le, C::Gt};
  return kNegation[static_cast<std::size_t>(c)];
}

bool is_signed(LoopCondition c) {
  return c == LoopCondition::Ge || c == LoopCondition::Lt || c == LoopCondition::Gt ||
         c == LoopCondition::Le;
}

// One symbolic turn of the block. Run twice: first to find the memory the loop writes (loads
// give opaque values), then to evaluate with that known.
class Turn {
 public:
  // `carried`: the registers and slots the first pass saw written.
  Turn(std::span<const std::uint8_t> code, std::uint32_t address, Pass pass, std::uint32_t carried,
       std::vector<SlotKey> written)
      : code_(code),
        address_(address),
        pass_(pass),
        written_slots_(std::move(written)),
        carried_(carried) {}

  bool run();
  const std::vector<SlotKey>& stored_slots() const { return stored_keys_; }
  std::uint32_t written_registers() const { return written_regs_; }
  std::optional<CountingLoop> result() const;

 private:
  struct Stored {
    SlotKey key;
    Value value;
  };

  // Follows one instruction; false: the loop is refused. `last`: the loop's last instruction.
  bool step(const Instruction& insn, bool last);
  bool move(const Instruction& insn);
  bool add_or_subtract(const Instruction& insn);
  bool test(const Instruction& insn);
  bool some_function(const Instruction& insn);
  bool transfer(const Instruction& insn);
  bool branch(const Instruction& insn, bool last);
  // The second operand of a register form: rm, shifted (opaque) or not; none: refused.
  std::optional<Value> operand(const Instruction& insn);
  // Reads every register `insn` names as a source (and, for a 16-bit one, its destination,
  // which the 16-bit data-processing forms name as a source too); false when one cannot be.
  bool read_sources(const Instruction& insn);
  bool branch_back(std::uint32_t target, LoopCondition condition);
  // A conditional branch: back to the start when last, else out of the loop (an exit).
  bool conditional_branch(std::uint32_t target, LoopCondition condition, bool last);

  std::optional<Value> read(unsigned r);
  bool write(unsigned r, Value v) {
    if (r == kSp || r >= kPc) {  // none (kNoRegister) among them
      return false;
    }
    regs_[r] = v;
    written_regs_ |= 1U << r;
    return true;
  }
  bool load(unsigned rt, unsigned rn, std::uint32_t offset, unsigned size, bool sign);
  bool store(unsigned rt, unsigned rn, std::uint32_t offset, unsigned size);
  std::optional<SlotKey> slot_key(unsigned rn, std::uint32_t offset, unsigned size);
  std::uint8_t slot_index(const SlotKey& key, bool is_written);
  bool arithmetic(unsigned rd, unsigned rn, Value operand, bool subtract, bool set_flags);
  void opaque_flags() { flags_ = {}; }
  bool compare(Value left, Value right) {
    flags_ = {true, false, left, right};
    return true;
  }
  bool counter_entry(bool in_memory, std::uint8_t index, bool sign);
  // This turn's newest store to `key`; null when it has none.
  const Stored* last_store(const SlotKey& key) const;

  std::span<const std::uint8_t> code_;
  std::uint32_t address_;
  Pass pass_;
  std::vector<SlotKey> written_slots_;  // from the first pass
  std::vector<SlotKey> stored_keys_;
  std::vector<Stored> stored_;  // this turn's stores, newest last
  std::optional<Value> regs_[16];
  std::uint32_t written_regs_ = 0;
  std::uint32_t carried_ = 0;
  Flags flags_;
  bool ends_in_branch_back_ = false;
  LoopCondition condition_ = LoopCondition::Always;
  std::uint32_t pc_ = 0;  // as the instruction being followed reads it: its address + 4
  // A branch out of the loop before its end: the turn goes on while `condition` holds of the
  // flags as they were there.
  struct Exit {
    LoopCondition condition;
    Flags flags;
  };
  std::optional<Exit> exit_;
  CountingLoop loop_;
  bool has_counter_ = false;
};

bool Turn::run() {
  for (std::size_t at = 0; at + 1 < code_.size();) {
    if (ends_in_branch_back_) {
      return false;  // the branch back must be the last instruction
    }
    if (at + thumb_length(halfword_at(code_, at)) > code_.size()) {
      return false;
    }
    const Instruction insn = decode_thumb(code_, at);
    pc_ = address_ + static_cast<std::uint32_t>(at) + 4;
    at += insn.length;
    if (!step(insn, at == code_.size())) {
      return false;
    }
  }
  return ends_in_branch_back_ && code_.size() % 2 == 0;
}

std::optional<Value> Turn::read(unsigned r) {
  if (r >= kPc) {
    return std::nullopt;
  }
  if (regs_[r]) {
    return regs_[r];
  }
  if ((carried_ >> r & 1U) == 0) {
    return Value{Value::Base::Register, static_cast<std::uint8_t>(r), 0};
  }
  if (!counter_entry(false, static_cast<std::uint8_t>(r), false)) {
    return std::nullopt;
  }
  return Value{Value::Base::Counter, 0, 0};
}

// A location carried over from the turn before is read: it must be the counter.
bool Turn::counter_entry(bool in_memory, std::uint8_t index, bool sign) {
  if (!has_counter_) {
    has_counter_ = true;
    loop_.counter_in_memory = in_memory;
    loop_.counter = index;
    loop_.counter_sign_extends = sign;
    return true;
  }
  return loop_.counter_in_memory == in_memory && loop_.counter == index &&
         loop_.counter_sign_extends == sign;
}

const Turn::Stored* Turn::last_store(const SlotKey& key) const {
  const auto stored =
      std::find_if(stored_.rbegin(), stored_.rend(), [&](const Stored& s) { return s.key == key; });
  return stored == stored_.rend() ? nullptr : &*stored;
}

std::optional<SlotKey> Turn::slot_key(unsigned rn, std::uint32_t offset, unsigned size) {
  const std::optional<Value> base = read(rn);
  if (!base || base->base != Value::Base::Register) {
    return std::nullopt;  // memory is addressed from a register the loop leaves alone
  }
  return SlotKey{base->index, base->offset + offset, size};
}

std::uint8_t Turn::slot_index(const SlotKey& key, bool is_written) {
  for (std::size_t i = 0; i < loop_.slots.size(); ++i) {
    const LoopSlot& s = loop_.slots[i];
    if (s.base == key.base && s.offset == key.offset && s.size == key.size) {
      loop_.slots[i].written = loop_.slots[i].written || is_written;
      return static_cast<std::uint8_t>(i);
    }
  }
  loop_.slots.push_back({static_cast<std::uint8_t>(key.base), static_cast<std::uint8_t>(key.size),
                         is_written, key.offset});
  return static_cast<std::uint8_t>(loop_.slots.size() - 1);
}

bool Turn::load(unsigned rt, unsigned rn, std::uint32_t offset, unsigned size, bool sign) {
  const std::optional<SlotKey> key = slot_key(rn, offset, size);
  if (!key) {
    return false;
  }
  const bool is_written =
      std::find(written_slots_.begin(), written_slots_.end(), *key) != written_slots_.end();
  const std::uint8_t index = slot_index(*key, is_written);
  if (pass_ == Pass::FindStores) {
    return write(rt, Value{});
  }
  if (const Stored* stored = last_store(*key)) {
    Value v = stored->value;
    if (size < 4) {  // truncated by the store, extended by the load
      if (v.base == Value::Base::Counter) {
        loop_.ranges.push_back(narrow_range(v.offset, sign, size));
      } else if (v.is_constant()) {
        const unsigned shift = 32 - size * 8;
        v.offset =
            sign ? static_cast<std::uint32_t>(static_cast<std::int32_t>(v.offset << shift) >> shift)
                 : (v.offset << shift) >> shift;
      } else {
        v = Value{};
      }
    }
    return write(rt, v);
  }
  if (!is_written) {
    if (size < 4 || sign) {
      return write(rt, Value{});  // followed only as a word
    }
    return write(rt, Value{Value::Base::Slot, index, 0});
  }
  if (!counter_entry(true, index, sign && size < 4)) {
    return false;
  }
  return write(rt, Value{Value::Base::Counter, 0, 0});
}

bool Turn::store(unsigned rt, unsigned rn, std::uint32_t offset, unsigned size) {
  const std::optional<SlotKey> key = slot_key(rn, offset, size);
  const std::optional<Value> value = read(rt);
  if (!key || !value) {
    return false;
  }
  if (pass_ == Pass::FindStores) {
    stored_keys_.push_back(*key);
    return true;
  }
  slot_index(*key, true);
  stored_.push_back({*key, *value});
  return true;
}

bool Turn::arithmetic(unsigned rd, unsigned rn, Value operand, bool subtract, bool set_flags) {
  const std::optional<Value> left = read(rn);
  if (!left) {
    return false;
  }
  Value result;
  if (operand.is_constant()) {
    result = left->plus(subtract ? 0U - operand.offset : operand.offset);
  } else if (left->is_constant() && !subtract) {
    result = operand.plus(left->offset);
  }
  if (set_flags) {
    if (subtract) {
      compare(*left, operand);
    } else if (operand.is_constant()) {
      flags_ = {true, true, *left, Value::constant(0U - operand.offset)};
    } else {
      opaque_flags();
    }
  }
  return write(rd, result);
}

bool Turn::conditional_branch(std::uint32_t target, LoopCondition condition, bool last) {
  if (last) {
    return branch_back(target, condition);
  }
  const bool inside = target >= address_ && target - address_ < code_.size();
  if (inside || exit_) {
    return false;  // a branch within the loop, or a second way out
  }
  exit_ = Exit{negated(condition), flags_};
  return true;
}

bool Turn::branch_back(std::uint32_t target, LoopCondition condition) {
  if (target != address_) {
    return false;
  }
  ends_in_branch_back_ = true;
  condition_ = condition;
  return true;
}

bool Turn::step(const Instruction& insn, bool last) {
  switch (insn.op) {
    case Op::Nop:
      return true;
    case Op::B:
      return branch(insn, last);
    case Op::Load:
    case Op::Store:
      return transfer(insn);
    case Op::Mov:
      return move(insn);
    case Op::Add:
    case Op::Sub:
      return add_or_subtract(insn);
    case Op::Cmp:
    case Op::Cmn:
    case Op::Tst:
    case Op::Teq:
      return test(insn);
    case Op::And:
    case Op::Bic:
    case Op::Orr:
    case Op::Orn:
    case Op::Eor:
    case Op::Rsb:
    case Op::Pkh:
      return some_function(insn);
    case Op::Mvn:  // MVN.W with a register: refused
      return (insn.length == 2 || insn.rm == kNoRegister) && some_function(insn);
    case Op::Lsl:  // by a register, MUL: the 16-bit forms only
    case Op::Lsr:
    case Op::Asr:
    case Op::Ror:
    case Op::Mul:
      return insn.length == 2 && some_function(insn);
    default:
      return false;  // ADC and SBC (which read the carry) among them
  }
}

std::optional<Value> Turn::operand(const Instruction& insn) {
  const std::optional<Value> value = read(insn.rm);
  if (!value || insn.shift.type == ShiftType::Rrx) {
    return std::nullopt;  // RRX shifts the carry in
  }
  return insn.shift.amount == 0 ? value : Value{};
}

bool Turn::read_sources(const Instruction& insn) {
  const bool reads_rd = insn.length == 2 && insn.rd != kNoRegister;
  return (insn.rm == kNoRegister || operand(insn)) && (insn.rn == kNoRegister || read(insn.rn)) &&
         (!reads_rd || read(insn.rd));
}

bool Turn::move(const Instruction& insn) {
  std::optional<Value> value = Value::constant(static_cast<std::uint32_t>(insn.imm));
  if (insn.rm != kNoRegister) {
    value = operand(insn);
    if (!value) {
      return false;
    }
    if (insn.length == 2 && insn.sets_flags) {
      value = Value{};  // LSLS, LSRS, ASRS (MOVS with no shift among them)
    }
  }
  if (insn.sets_flags) {
    opaque_flags();
  }
  return write(insn.rd, *value);
}

bool Turn::add_or_subtract(const Instruction& insn) {
  const bool subtract = insn.op == Op::Sub;
  if (insn.rm == kNoRegister) {
    return arithmetic(insn.rd, insn.rn, Value::constant(static_cast<std::uint32_t>(insn.imm)),
                      subtract, insn.sets_flags);
  }
  const std::optional<Value> value = read(insn.rm);
  if (!value || insn.shift.type == ShiftType::Rrx) {
    return false;
  }
  if (insn.shift.amount != 0) {
    return some_function(insn);
  }
  return arithmetic(insn.rd, insn.rn, *value, subtract, insn.sets_flags);
}

// CMP, CMN, TST, TEQ: CMP and CMN with an immediate, and CMP with an unshifted register, set the
// flags as a compare does; the others as some function.
bool Turn::test(const Instruction& insn) {
  if (insn.rm == kNoRegister) {
    if (insn.op == Op::Tst || insn.op == Op::Teq) {
      return false;
    }
    const std::optional<Value> left = read(insn.rn);
    if (!left) {
      return false;
    }
    const auto imm = static_cast<std::uint32_t>(insn.imm);
    const bool addition = insn.op == Op::Cmn;
    flags_ = {true, addition, *left, Value::constant(addition ? 0U - imm : imm)};
    return true;
  }
  const std::optional<Value> right = operand(insn);
  const std::optional<Value> left = read(insn.rn);
  if (!right || !left) {
    return false;
  }
  if (insn.op == Op::Cmp && insn.shift.amount == 0) {
    return compare(*left, *right);
  }
  opaque_flags();
  return true;
}

// An operation whose result the analysis follows only as some function of its operands.
bool Turn::some_function(const Instruction& insn) {
  if (!read_sources(insn)) {
    return false;
  }
  if (insn.sets_flags) {
    opaque_flags();
  }
  return write(insn.rd, Value{});
}

// A load or store of a register at an immediate offset from a base the loop leaves alone.
bool Turn::transfer(const Instruction& insn) {
  const bool offset_only = insn.rm == kNoRegister && !insn.writeback && !insn.pc_relative;
  if (!offset_only || insn.rt == kPc) {
    return false;
  }
  const auto offset = static_cast<std::uint32_t>(insn.imm);
  return insn.op == Op::Load ? load(insn.rt, insn.rn, offset, insn.size, insn.is_signed)
                             : store(insn.rt, insn.rn, offset, insn.size);
}

// B<c> (the branch back, or the way out), or B back to the start as the last instruction.
bool Turn::branch(const Instruction& insn, bool last) {
  const std::uint32_t target = pc_ + static_cast<std::uint32_t>(insn.imm);
  if (insn.cond == kAlways) {
    return insn.length == 2 && last && branch_back(target, LoopCondition::Always);
  }
  const LoopCondition c = condition_of(insn.cond);
  return c != LoopCondition::Always && conditional_branch(target, c, last);
}

std::optional<CountingLoop> Turn::result() const {
  if (!has_counter_) {
    return std::nullopt;
  }
  CountingLoop loop = loop_;
  // The counter's value as the turn ends, and so as the next starts.
  Value end;
  if (loop.counter_in_memory) {
    const LoopSlot& slot = loop.slots[loop.counter];
    const Stored* stored = last_store(SlotKey{slot.base, slot.offset, slot.size});
    if (stored == nullptr) {
      return std::nullopt;
    }
    end = stored->value;
    if (slot.size < 4) {
      loop.ranges.push_back(narrow_range(end.offset, loop.counter_sign_extends, slot.size));
    }
  } else {
    end = regs_[loop.counter].value_or(Value{});
  }
  if (end.base != Value::Base::Counter || end.offset == 0) {
    return std::nullopt;
  }
  loop.step = end.offset;
  if (exit_ && condition_ != LoopCondition::Always) {
    return std::nullopt;  // two ways out
  }
  const LoopCondition condition = exit_ ? exit_->condition : condition_;
  const Flags& flags = exit_ ? exit_->flags : flags_;
  loop.condition = condition;
  if (condition != LoopCondition::Always) {
    if (!flags.known) {
      return std::nullopt;
    }
    Value counter_side = flags.left;
    Value bound_side = flags.right;
    LoopCondition c = condition;
    if (bound_side.base == Value::Base::Counter) {
      std::swap(counter_side, bound_side);
      c = mirrored(c);
    }
    if (counter_side.base != Value::Base::Counter || bound_side.base == Value::Base::Counter ||
        bound_side.base == Value::Base::Opaque) {
      return std::nullopt;
    }
    if (flags.zero_only && c != LoopCondition::Eq && c != LoopCondition::Ne) {
      return std::nullopt;
    }
    loop.condition = c;
    loop.compare_offset = counter_side.offset;
    loop.zero_only = flags.zero_only;
    using Source = LoopInvariant::Source;
    const Source source = bound_side.base == Value::Base::Constant   ? Source::Constant
                          : bound_side.base == Value::Base::Register ? Source::Register
                                                                     : Source::Slot;
    loop.bound = {source, bound_side.index, bound_side.offset};
  }
  return loop;
}

// The largest n <= most with low <= start + j * step <= high for every j in [0, n]; none when
// start itself is outside.
std::optional<std::uint64_t> turns_in_range(std::int64_t start, std::int64_t step, std::int64_t low,
                                            std::int64_t high, std::uint64_t most) {
  if (start < low || start > high) {
    return std::nullopt;
  }
  const std::int64_t room = step > 0 ? (high - start) / step : (start - low) / -step;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(room), most);
}

std::int64_t as(bool is_signed_value, std::uint32_t v) {
  return is_signed_value ? std::int64_t{static_cast<std::int32_t>(v)} : std::int64_t{v};
}

// Turns in a row from j = 0 for which `c` holds of x + j * step against y (the counter side
// moving, no wrap); `most` when it holds for all of them.
std::uint64_t turns_holding(LoopCondition c, std::int64_t x, std::int64_t step, std::int64_t y,
                            std::uint64_t most) {
  // x + j * step <= b, or >= b, for j from 0: how many turns in a row.
  const auto at_most = [&](std::int64_t b) -> std::uint64_t {
    if (x > b) {
      return 0;
    }
    return step > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>((b - x) / step) + 1, most)
                    : most;
  };
  const auto at_least = [&](std::int64_t b) -> std::uint64_t {
    if (x < b) {
      return 0;
    }
    return step < 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>((x - b) / -step) + 1, most)
                    : most;
  };
  switch (c) {
    case LoopCondition::Always:
      return most;
    case LoopCondition::Eq:
      return x == y ? 1 : 0;
    case LoopCondition::Ne: {
      if (x == y) {
        return 0;
      }
      const std::int64_t distance = y - x;
      const bool reached = distance % step == 0 && distance / step > 0;
      return reached ? std::min<std::uint64_t>(static_cast<std::uint64_t>(distance / step), most)
                     : most;
    }
    case LoopCondition::Lo:
    case LoopCondition::Lt:
      return at_most(y - 1);
    case LoopCondition::Ls:
    case LoopCondition::Le:
      return at_most(y);
    case LoopCondition::Hi:
    case LoopCondition::Gt:
      return at_least(y + 1);
    case LoopCondition::Hs:
    case LoopCondition::Ge:
      return at_least(y);
  }
  return 0;
}

// skippable_turns with the compare read as signed or unsigned 32-bit values.
std::uint64_t skippable_as(const CountingLoop& loop, bool signed_compare, std::uint32_t counter,
                           std::uint32_t bound, std::uint64_t most) {
  const std::int64_t step = static_cast<std::int32_t>(loop.step);
  if (step == 0) {
    return 0;  // no counter moves: not a counting loop
  }
  // Skipping n turns needs turns 0 to n - 1 to continue and every range to hold through turn
  // n, which runs for real.
  std::uint64_t n = most;
  for (const LoopRange& range : loop.ranges) {
    const std::optional<std::uint64_t> room =
        turns_in_range(as(range.is_signed, counter + range.offset), step, range.low, range.high, n);
    if (!room) {
      return 0;
    }
    n = *room;
  }
  if (loop.condition == LoopCondition::Always) {
    return n;
  }
  const std::int64_t x = as(signed_compare, counter + loop.compare_offset);
  const std::int64_t low = signed_compare ? std::numeric_limits<std::int32_t>::min() : 0;
  const std::int64_t high = signed_compare ? std::numeric_limits<std::int32_t>::max()
                                           : std::numeric_limits<std::uint32_t>::max();
  const std::optional<std::uint64_t> room = turns_in_range(x, step, low, high, n);
  if (!room) {
    return 0;
  }
  return std::min(turns_holding(loop.condition, x, step, as(signed_compare, bound), *room), *room);
}

}  // namespace

std::optional<CountingLoop> analyse_counting_loop(std::span<const std::uint8_t> code,
                                                  std::uint32_t address) {
  // The first pass takes every register as the turn starts for an invariant; it finds what the
  // turn writes, so that the second can tell an invariant from a value carried over.
  Turn find(code, address, Pass::FindStores, 0, {});
  if (!find.run()) {
    return std::nullopt;
  }
  Turn evaluate(code, address, Pass::Evaluate, find.written_registers(), find.stored_slots());
  if (!evaluate.run()) {
    return std::nullopt;
  }
  return evaluate.result();
}

std::uint64_t skippable_turns(const CountingLoop& loop, std::uint32_t counter, std::uint32_t bound,
                              std::uint64_t most) {
  if (is_signed(loop.condition)) {
    return skippable_as(loop, true, counter, bound, most);
  }
  if (loop.condition == LoopCondition::Hs || loop.condition == LoopCondition::Lo ||
      loop.condition == LoopCondition::Hi || loop.condition == LoopCondition::Ls) {
    return skippable_as(loop, false, counter, bound, most);
  }
  return std::max(skippable_as(loop, true, counter, bound, most),
                  skippable_as(loop, false, counter, bound, most));
}

}  // namespace quarvel::sim
