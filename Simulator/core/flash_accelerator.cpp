#include "core/flash_accelerator.h"

namespace quarvel::sim {

FlashAccelerator::FlashAccelerator() = default;

void FlashAccelerator::reset() {
  settings_ = {};
  instruction_.clear();
  data_.clear();
  current_ = kNoLine;
  ++epoch_;
  note_restart();
}

FlashAccelerator::Cache::Cache(unsigned ways)
    : ways_(ways), held_(kFlashBytes / kLineBytes, 0), left_at_(kFlashBytes / kLineBytes, 0) {
  lines_.reserve(ways);
}

void FlashAccelerator::Cache::keep(std::uint32_t line, std::uint64_t change) {
  if (lines_.size() < ways_) {
    lines_.push_back(line);
  } else {
    held_[lines_[next_]] = 0;
    left_at_[lines_[next_]] = change;
    lines_[next_] = line;
    next_ = (next_ + 1) % ways_;
  }
  held_[line] = 1;
}

void FlashAccelerator::Cache::clear() {
  for (const std::uint32_t line : lines_) {
    held_[line] = 0;
  }
  lines_.clear();
  next_ = 0;
}

}  // namespace quarvel::sim
