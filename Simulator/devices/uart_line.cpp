#include "devices/uart_line.h"

#include <algorithm>

namespace quarvel::sim {

void UartLine::drive(Picoseconds at, bool level) {
  const bool current = transitions_.empty() ? level_before_ : transitions_.back().second;
  if (level != current) {
    transitions_.emplace_back(at, level);
  }
}

void UartLine::add_byte_listener(std::function<void(std::uint8_t)> listener) {
  listeners_.push_back(std::move(listener));
}

Picoseconds UartLine::sample_offset(unsigned bit) {
  return (2ULL * bit + 1ULL) * kPicosPerSecond / (2ULL * kBaud);
}

bool UartLine::level_at(Picoseconds t) const {
  bool level = level_before_;
  for (const auto& [when, value] : transitions_) {
    if (when > t) {
      break;
    }
    level = value;
  }
  return level;
}

std::optional<Picoseconds> UartLine::find_start(Picoseconds until) {
  const bool low_now = !level_at(hunt_from_);
  bool need_high = wait_for_high_ && low_now;
  if (low_now && !need_high) {
    return hunt_from_;
  }
  for (const auto& [when, value] : transitions_) {
    if (when <= hunt_from_) {
      continue;
    }
    if (when > until) {
      break;
    }
    if (value) {
      need_high = false;
    } else if (!need_high) {
      return when;
    }
  }
  hunt_from_ = std::max(hunt_from_, until);
  wait_for_high_ = need_high;
  return std::nullopt;
}

void UartLine::forget_before(Picoseconds t) {
  while (!transitions_.empty() && transitions_.front().first <= t) {
    level_before_ = transitions_.front().second;
    transitions_.pop_front();
  }
}

void UartLine::settle(Picoseconds until) {
  for (;;) {
    if (!frame_start_) {
      frame_start_ = find_start(until);
      if (!frame_start_) {
        forget_before(hunt_from_);
        return;
      }
    }
    const Picoseconds start = *frame_start_;
    const Picoseconds stop_sample = start + sample_offset(9);
    if (stop_sample > until) {
      return;
    }
    frame_start_.reset();
    if (level_at(start + sample_offset(0))) {  // high again by mid start bit: a glitch
      hunt_from_ = start + sample_offset(0);
      wait_for_high_ = false;
      continue;
    }
    std::uint8_t byte = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if (level_at(start + sample_offset(b + 1))) {
        byte = static_cast<std::uint8_t>(byte | 1U << b);
      }
    }
    wait_for_high_ = !level_at(stop_sample);  // framing error: resynchronise on an edge
    hunt_from_ = stop_sample;
    forget_before(hunt_from_);
    for (const auto& listener : listeners_) {
      listener(byte);
    }
  }
}

Picoseconds TerminalTransmitter::bit_start(unsigned bit) {
  return bit * kPicosPerSecond / UartLine::kBaud;
}

void TerminalTransmitter::drive(Picoseconds at, bool level) {
  const bool current = transitions_.empty() ? level_before_ : transitions_.back().second;
  if (level != current) {
    transitions_.emplace_back(at, level);
  }
}

Picoseconds TerminalTransmitter::send(Picoseconds at, std::uint8_t byte) {
  const Picoseconds start = std::max(at, free_at_);
  drive(start, false);
  for (unsigned b = 0; b < 8; ++b) {
    drive(start + bit_start(b + 1), ((byte >> b) & 1U) != 0);
  }
  drive(start + bit_start(9), true);
  free_at_ = start + bit_start(kFrameBits);
  return start;
}

bool TerminalTransmitter::level_at(Picoseconds t) const {
  bool level = level_before_;
  for (const auto& [when, value] : transitions_) {
    if (when > t) {
      break;
    }
    level = value;
  }
  return level;
}

std::optional<Picoseconds> TerminalTransmitter::falling_edge_from(Picoseconds from) const {
  for (const auto& [when, value] : transitions_) {
    if (when >= from && !value) {
      return when;
    }
  }
  return std::nullopt;
}

void TerminalTransmitter::forget_before(Picoseconds t) {
  while (!transitions_.empty() && transitions_.front().first < t) {
    level_before_ = transitions_.front().second;
    transitions_.pop_front();
  }
}

}  // namespace quarvel::sim
