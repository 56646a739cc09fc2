#include "devices/accelerometer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/text_excerpt.h"

namespace quarvel::sim {
namespace {

constexpr const char* kRateRange = "from 0.001 to 1000000 Hz";

bool valid_rate(double hz) {
  return hz >= Accelerometer::kLowestOdrHz && hz <= Accelerometer::kHighestOdrHz;
}

}  // namespace

Accelerometer::Accelerometer(Timeline& timeline, std::unique_ptr<SampleSource> source,
                             UpdateMode mode)
    : timeline_(timeline), source_(std::move(source)), mode_(mode) {
  if (mode_.kind == UpdateMode::Kind::Odr && !valid_rate(mode_.odr_hz)) {
    throw std::invalid_argument(std::string("The accelerometer's output data rate must be ") +
                                kRateRange + ".");
  }
  if (mode_.kind == UpdateMode::Kind::OnRead) {
    sample_ = source_->sample_at(timeline_.time_ps(), 0);
  } else {
    sample_index_ = ~std::uint64_t{0};  // no sample taken yet
  }
}

void Accelerometer::add_sample_listener(std::function<void(std::uint64_t)> listener) {
  sample_listeners_.push_back(std::move(listener));
}

void Accelerometer::start() {
  expecting_pointer_ = false;
}

bool Accelerometer::select(bool read) {
  expecting_pointer_ = !read;
  return true;
}

bool Accelerometer::write(std::uint8_t byte) {
  if (expecting_pointer_) {
    pointer_ = byte;
    expecting_pointer_ = false;
    return true;
  }
  if (pointer_ == kConfigurationRegister) {
    configuration_ = byte;
  }
  ++pointer_;
  return true;
}

std::uint8_t Accelerometer::read() {
  const std::uint8_t reg = pointer_++;
  const std::uint8_t value = register_value(reg);
  if (reg == kOutputLast) {
    ++samples_read_;
    if (mode_.kind == UpdateMode::Kind::OnRead) {
      sample_index_ = samples_read_;
      sample_ = source_->sample_at(timeline_.time_ps(), sample_index_);
    }
    for (const auto& listener : sample_listeners_) {
      listener(samples_read_);
    }
  }
  return value;
}

void Accelerometer::stop() {
  expecting_pointer_ = false;
}

const Sample& Accelerometer::current_sample() {
  if (mode_.kind == UpdateMode::Kind::Odr) {
    const double seconds =
        static_cast<double>(timeline_.time_ps()) / static_cast<double>(kPicosPerSecond);
    const auto index = static_cast<std::uint64_t>(std::floor(seconds * mode_.odr_hz));
    if (index != sample_index_) {
      sample_index_ = index;
      const double taken = static_cast<double>(index) / mode_.odr_hz;
      sample_ = source_->sample_at(
          static_cast<Picoseconds>(std::round(taken * static_cast<double>(kPicosPerSecond))),
          index);
    }
  }
  return sample_;
}

std::uint8_t Accelerometer::register_value(std::uint8_t reg) {
  if (reg == kIdentityRegister) {
    return identity_;
  }
  if (reg == kConfigurationRegister) {
    return configuration_;
  }
  if (reg < kOutputFirst || reg > kOutputLast) {
    return 0;
  }
  const Sample& s = current_sample();
  const std::int16_t axes[3] = {s.x, s.y, s.z};
  const auto raw = static_cast<std::uint16_t>(axes[(reg - kOutputFirst) / 2]);
  return static_cast<std::uint8_t>((reg - kOutputFirst) % 2 == 0 ? raw : raw >> 8);
}

std::optional<Accelerometer::UpdateMode> parse_update_mode(std::string_view text,
                                                           std::string& error) {
  using Kind = Accelerometer::UpdateMode::Kind;
  if (text == "on-read") {
    return Accelerometer::UpdateMode{Kind::OnRead, 0.0};
  }
  constexpr std::string_view kOdr = "odr:";
  if (text.starts_with(kOdr)) {
    const std::string_view number = text.substr(kOdr.size());
    double hz = 0.0;
    const char* end = number.data() + number.size();
    const auto [stop, failure] = std::from_chars(number.data(), end, hz);
    if (!number.empty() && failure == std::errc() && stop == end && valid_rate(hz)) {
      return Accelerometer::UpdateMode{Kind::Odr, hz};
    }
  }
  error = "Bad sensor update mode " + excerpt(text) + "; use odr:HZ with a rate " + kRateRange +
          " (e.g. odr:1000) or on-read.";
  return std::nullopt;
}

}  // namespace quarvel::sim
