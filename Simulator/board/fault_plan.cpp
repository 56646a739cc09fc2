#include "board/fault_plan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "core/text_excerpt.h"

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

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Also nullopt for values that are no whole number of picoseconds.
std::optional<Picoseconds> parse_virtual_time(std::string_view text, bool& past_clock_end) {
  static constexpr std::array<std::pair<std::string_view, Picoseconds>, 3> kUnits{
      {{"ms", kPicosPerMilli}, {"us", kPicosPerMicro}, {"s", kPicosPerSecond}}};
  past_clock_end = false;
  for (const auto& [suffix, scale] : kUnits) {
    if (text.size() <= suffix.size() || !text.ends_with(suffix)) {
      continue;
    }
    const std::string_view number = text.substr(0, text.size() - suffix.size());
    const std::size_t point = number.find('.');
    const std::string_view whole_digits = number.substr(0, point);
    const std::string_view fraction_digits =
        point == std::string_view::npos ? std::string_view{} : number.substr(point + 1);
    if (!all_digits(whole_digits) ||
        (point != std::string_view::npos && !all_digits(fraction_digits))) {
      return std::nullopt;
    }
    Picoseconds fraction = 0;
    Picoseconds digit_scale = scale;
    for (const char c : fraction_digits) {
      if (digit_scale % 10 != 0) {
        return std::nullopt;
      }
      digit_scale /= 10;
      fraction += static_cast<Picoseconds>(c - '0') * digit_scale;
    }
    // Digits that overflow the parse are past the clock's end as well.
    const auto whole = parse_unsigned(whole_digits);
    if (!whole || *whole > (std::numeric_limits<Picoseconds>::max() - fraction) / scale) {
      past_clock_end = true;
      return std::nullopt;
    }
    return *whole * scale + fraction;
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

std::optional<FaultStart> parse_start(std::string_view text, bool& past_clock_end) {
  constexpr std::string_view kSample = "sample:";
  past_clock_end = false;
  if (text.starts_with(kSample)) {
    const auto index = parse_unsigned(text.substr(kSample.size()));
    if (!index) {
      return std::nullopt;
    }
    return FaultStart{FaultStart::Unit::Sample, *index};
  }
  const auto time = parse_virtual_time(text, past_clock_end);
  if (!time) {
    return std::nullopt;
  }
  return FaultStart{FaultStart::Unit::Time, *time};
}

std::string beyond_clock_end(std::string_view what) {
  return std::string(what) + " is past the virtual clock's end at " + std::string(kClockEndText);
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
  const std::string quoted = excerpt(text);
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
  bool too_late = false;
  const auto start = parse_start(when.substr(0, plus), too_late);
  if (!start) {
    error = "Bad start in fault " + quoted + "; " +
            (too_late ? beyond_clock_end("it") + ", so give an earlier one" : std::string(kForms)) +
            ".";
    return std::nullopt;
  }
  fault.start = *start;
  if (plus != std::string_view::npos) {
    const auto duration = parse_virtual_time(when.substr(plus + 1), too_late);
    if (!duration || *duration == 0) {
      error =
          "Bad duration in fault " + quoted + "; " +
          (too_late ? beyond_clock_end("it") + ", so give a shorter one" : std::string(kForms)) +
          ".";
      return std::nullopt;
    }
    const bool timed = start->unit == FaultStart::Unit::Time;
    if (timed && *duration > std::numeric_limits<Picoseconds>::max() - start->value) {
      error = "Fault " + quoted + " ends too late: " + beyond_clock_end("its end") +
              "; give a shorter duration, or none to keep the fault to the end of the run.";
      return std::nullopt;
    }
    fault.duration = duration;
  }
  return fault;
}

}  // namespace quarvel::sim
