#include "board/fault_plan.h"

#include <array>
#include <charconv>
#include <limits>
#include <utility>

namespace quarvel::sim {
namespace {

constexpr std::array<std::pair<FaultKind, std::string_view>, 10> kKindNames{{
    {FaultKind::SensorAbsent, "sensor-absent"},
    {FaultKind::RegisterNack, "nack-register"},
    {FaultKind::ValueNack, "nack-value"},
    {FaultKind::WrongIdentity, "wrong-id"},
    {FaultKind::BusBusy, "bus-busy"},
    {FaultKind::ClockStretch, "clock-stretch"},
    {FaultKind::SensorSilent, "sensor-silent"},
    {FaultKind::UartStall, "uart-stall"},
    {FaultKind::HsiNeverReady, "hsi-never-ready"},
    {FaultKind::PllNeverReady, "pll-never-ready"},
}};

constexpr std::string_view kForms =
    "use KIND[=VALUE][@WHEN[+DURATION]] with WHEN like 2.5s, 300ms, 40us or sample:300 and "
    "DURATION like 50ms";

std::optional<FaultKind> kind_named(std::string_view name) {
  for (const auto& [kind, text] : kKindNames) {
    if (text == name) {
      return kind;
    }
  }
  return std::nullopt;
}

std::string kind_list() {
  std::string list;
  for (const auto& entry : kKindNames) {
    if (!list.empty()) {
      list += ", ";
    }
    list += entry.second;
  }
  return list;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base = 10) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// Also nullopt for values that are no whole number of picoseconds and for values that do not fit.
std::optional<Picoseconds> parse_virtual_time(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, Picoseconds>, 3> kUnits{
      {{"ms", kPicosPerMilli}, {"us", kPicosPerMicro}, {"s", kPicosPerSecond}}};
  for (const auto& [suffix, scale] : kUnits) {
    if (text.size() <= suffix.size() || !text.ends_with(suffix)) {
      continue;
    }
    const std::string_view number = text.substr(0, text.size() - suffix.size());
    const std::size_t point = number.find('.');
    const auto whole = parse_unsigned(number.substr(0, point));
    if (!whole || *whole >= std::numeric_limits<Picoseconds>::max() / scale) {
      return std::nullopt;
    }
    Picoseconds value = *whole * scale;
    if (point != std::string_view::npos) {
      Picoseconds digit_scale = scale;
      for (const char c : number.substr(point + 1)) {
        if (c < '0' || c > '9' || digit_scale % 10 != 0) {
          return std::nullopt;
        }
        digit_scale /= 10;
        value += static_cast<Picoseconds>(c - '0') * digit_scale;
      }
      if (point + 1 == number.size()) {
        return std::nullopt;
      }
    }
    return value;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> parse_byte_value(std::string_view text) {
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const auto value = parse_unsigned(hex ? text.substr(2) : text, hex ? 16 : 10);
  if (!value || *value > 0xFF) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(*value);
}

namespace {

std::optional<FaultStart> parse_start(std::string_view text) {
  constexpr std::string_view kSample = "sample:";
  if (text.starts_with(kSample)) {
    const auto index = parse_unsigned(text.substr(kSample.size()));
    if (!index) {
      return std::nullopt;
    }
    return FaultStart{FaultStart::Unit::Sample, *index};
  }
  const auto time = parse_virtual_time(text);
  if (!time) {
    return std::nullopt;
  }
  return FaultStart{FaultStart::Unit::Time, *time};
}

}  // namespace

std::string_view fault_kind_name(FaultKind kind) {
  for (const auto& [k, text] : kKindNames) {
    if (k == kind) {
      return text;
    }
  }
  return "?";
}

std::optional<Fault> parse_fault(std::string_view text, std::string& error) {
  const std::string quoted = std::string("'").append(text).append("'");
  const std::size_t at = text.find('@');
  const std::string_view head = text.substr(0, at);
  const std::size_t equals = head.find('=');
  const std::string_view name = head.substr(0, equals);

  const auto kind = kind_named(name);
  if (!kind) {
    error = "Unknown fault " + quoted + "; the kinds are " + kind_list() + ".";
    return std::nullopt;
  }
  Fault fault{*kind, FaultStart{}, std::nullopt, 0};

  if (*kind == FaultKind::WrongIdentity) {
    const auto value =
        equals == std::string_view::npos ? std::nullopt : parse_byte_value(head.substr(equals + 1));
    if (!value) {
      error = "Fault " + quoted + " needs the identity byte to answer, e.g. wrong-id=0x0a.";
      return std::nullopt;
    }
    fault.value = *value;
  } else if (equals != std::string_view::npos) {
    error = "Fault " + quoted + " takes no value; " + std::string(kForms) + ".";
    return std::nullopt;
  }

  if (at == std::string_view::npos) {
    return fault;
  }
  const std::string_view when = text.substr(at + 1);
  const std::size_t plus = when.find('+');
  const auto start = parse_start(when.substr(0, plus));
  if (!start) {
    error = "Bad start in fault " + quoted + "; " + std::string(kForms) + ".";
    return std::nullopt;
  }
  fault.start = *start;
  if (plus != std::string_view::npos) {
    const auto duration = parse_virtual_time(when.substr(plus + 1));
    if (!duration || *duration == 0) {
      error = "Bad duration in fault " + quoted + "; " + std::string(kForms) + ".";
      return std::nullopt;
    }
    fault.duration = duration;
  }
  return fault;
}

}  // namespace quarvel::sim
