#include "core/register_file.h"

#include <utility>

#include "core/hex.h"

namespace quarvel::sim {
namespace {

// Bits of the 32-bit word touched by an access of `size` bytes at byte `offset` within it.
std::uint32_t lane_mask(std::uint32_t offset, unsigned size) {
  const std::uint32_t bits = size >= 4 ? 0xFFFFFFFFU : ((1U << (8 * size)) - 1U);
  return bits << (8 * (offset & 3U));
}

}  // namespace

RegisterFile::RegisterFile(std::string_view peripheral, std::vector<RegisterSpec> specs,
                           Diagnostics& diagnostics)
    : peripheral_(peripheral), diagnostics_(diagnostics) {
  rows_.reserve(specs.size());
  for (auto& spec : specs) {
    const std::uint32_t reset_value = spec.reset;
    const std::size_t word = spec.offset / 4;
    if (word >= row_of_word_.size()) {
      row_of_word_.resize(word + 1, kNoRow);
    }
    row_of_word_[word] = static_cast<std::int16_t>(rows_.size());
    rows_.push_back({std::move(spec), reset_value, 0});
  }
}

RegisterFile::Row* RegisterFile::find(std::uint32_t word_offset) {
  return const_cast<Row*>(std::as_const(*this).find(word_offset));
}

// Every access finds its row: one table look-up by word, not a search of the rows.
const RegisterFile::Row* RegisterFile::find(std::uint32_t word_offset) const {
  const std::size_t word = word_offset / 4;
  if (word >= row_of_word_.size() || row_of_word_[word] == kNoRow) {
    return nullptr;
  }
  const Row& row = rows_[static_cast<std::size_t>(row_of_word_[word])];
  return row.spec.offset == word_offset ? &row : nullptr;
}

std::uint32_t RegisterFile::read(std::uint32_t offset, unsigned size) {
  Row* row = find(offset & ~3U);
  if (row == nullptr) {
    diagnostics_.report(peripheral_, "read of reserved offset " + hex(offset, 2));
    return 0;
  }
  const std::uint32_t word = row->spec.on_read ? row->spec.on_read(row->value) : row->value;
  return (word & lane_mask(offset, size)) >> (8 * (offset & 3U));
}

std::uint32_t RegisterFile::peek(std::uint32_t offset, unsigned size) const {
  const Row* row = find(offset & ~3U);
  return row == nullptr ? 0 : (row->value & lane_mask(offset, size)) >> (8 * (offset & 3U));
}

void RegisterFile::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
  Row* row = find(offset & ~3U);
  if (row == nullptr) {
    diagnostics_.report(peripheral_,
                        "write of " + hex(value, 2) + " to reserved offset " + hex(offset, 2));
    return;
  }
  const std::uint32_t lanes = lane_mask(offset, size);
  const std::uint32_t written = (value << (8 * (offset & 3U))) & lanes;
  const std::uint32_t before = row->value;
  const RegisterSpec& s = row->spec;
  std::uint32_t after = (before & ~(s.writable & lanes)) | (written & s.writable);
  after &= ~(s.write_zero_clears & lanes & ~written);
  after &= ~(s.write_one_clears & written);
  row->value = after;
  if (s.on_write) {
    s.on_write(before, after, written);
  }
  if (!s.unmodelled.empty()) {
    report_unmodelled(*row);
  }
  changed();
}

void RegisterFile::report_unmodelled(Row& row) {
  for (const UnmodelledField& field : row.spec.unmodelled) {
    if ((row.reported & field.mask) != 0 || ((row.value ^ row.spec.reset) & field.mask) == 0) {
      continue;
    }
    row.reported |= field.mask;
    diagnostics_.report(peripheral_, std::string(row.spec.name) + "." + std::string(field.name) +
                                         " (" + std::string(field.what) +
                                         ") is not modelled on this board: the bit is stored and "
                                         "has no effect here");
  }
}

std::uint32_t RegisterFile::get(std::uint32_t offset) const {
  const Row* row = find(offset);
  return row == nullptr ? 0 : row->value;
}

void RegisterFile::set(std::uint32_t offset, std::uint32_t value) {
  Row* row = find(offset);
  if (row != nullptr && row->value != value) {
    row->value = value;
    changed();
  }
}

bool RegisterFile::plain_read(std::uint32_t offset) const {
  const Row* row = find(offset & ~3U);
  return row != nullptr && !row->spec.on_read;
}

void RegisterFile::reset() {
  for (Row& row : rows_) {
    row.value = row.spec.reset;
  }
  changed();
}

}  // namespace quarvel::sim
