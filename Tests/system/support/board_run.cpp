/*
 * Boots the firmware image on a simulated board and turns the run into plain data that tests can
 * query afterwards. Listeners registered before the run append bytes, transactions, LED edges and
 * exceptions to one BoardRun as they happen; errors, statistics and memory probes are read once
 * the run has stopped, while the board still exists. Symbol lookups read the same image file that
 * is booted.
 */
#include "board_run.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "debug/inspection.h"

namespace quarvel::test {

const std::filesystem::path& firmware_image() {
  static const std::filesystem::path image = QUARVEL_TARGET_DIR "/quarvel.elf";
  if (!std::filesystem::exists(image)) {
    throw std::runtime_error(image.string() +
                             " is missing: build the firmware first (make firmware).");
  }
  return image;
}

std::string BoardRun::uart_until(Picoseconds t) const {
  // upper_bound includes a byte received exactly at t: with times 10, 20 and 30 and t = 20 it
  // stops at index 2, so two bytes are returned. This needs ascending times, one per byte of uart.
  const auto received = std::upper_bound(uart_times.begin(), uart_times.end(), t);
  return uart.substr(0, static_cast<std::size_t>(received - uart_times.begin()));
}

std::string BoardRun::error_text() const {
  std::string text;
  for (const sim::FirmwareError& e : errors) {
    text += e.source + ": " + e.message + "\n";
  }
  return text;
}

BoardRun run_image(sim::BoardOptions options, RunPlan plan) {
  options.firmware = firmware_image();
  options.traces = {};
  BoardRun run;
  sim::Board board(std::move(options));
  const sim::Inspection inspect(board);
  board.add_uart_listener([&](std::uint8_t byte) {
    run.uart += static_cast<char>(byte);
    run.uart_times.push_back(board.now());
    run.uart_instructions.push_back(inspect.instructions_retired());
  });
  board.add_i2c_listener([&](const sim::I2c::Transaction& t) { run.i2c.push_back(t); });
  board.add_led_listener([&](Picoseconds at, bool level) { run.led.push_back({at, level}); });
  board.add_exception_listener([&](const sim::ExceptionEvent& e) {
    run.exception_events.push_back(e);
    if (e.kind == sim::ExceptionEvent::Kind::Entry) {
      run.exceptions.push_back(e.number);
    }
  });
  const auto below = [](std::size_t count, std::size_t limit) {
    return limit == 0 || count < limit;
  };
  // Both counts must stay below their limits, so whichever limit is reached first ends the run.
  // With uart_bytes 100 and i2c_transactions 0, only the serial count can stop it early.
  const auto keep_going = [&] {
    return below(run.uart.size(), plan.uart_bytes) && below(run.i2c.size(), plan.i2c_transactions);
  };
  run.result =
      plan.drive ? plan.drive(board, plan.max_time) : board.run_until(plan.max_time, keep_going);
  run.errors = board.firmware_errors();
  run.stats = board.stats();
  run.button_line_pending = inspect.exti_pending(sim::Board::kButtonPin);
  run.heap_end = inspect.read_u32(image_symbol("__sbrk_heap_end"));
  run.sensor_configuration = inspect.sensor_configuration();
  if (plan.keep_sram) {
    for (std::uint32_t offset = 0; offset < sim::kSramSize; offset += 4) {
      run.sram.push_back(inspect.read_u32(sim::kSramBase + offset));
    }
  }
  return run;
}

std::vector<TimeSpan> uart_bursts(const BoardRun& run, Picoseconds quiet) {
  std::vector<TimeSpan> bursts;
  for (std::size_t i = 0; i < run.uart_times.size(); ++i) {
    // The pause runs from the end of the previous byte to the start of this one, so back-to-back
    // bytes have a gap of zero, not one character time. The empty check comes first because back()
    // needs an element.
    if (bursts.empty() || run.uart_start(i) - bursts.back().end > quiet) {
      bursts.push_back({run.uart_start(i), run.uart_times[i]});
    }
    bursts.back().end = run.uart_times[i];
  }
  return bursts;
}

sim::Fault fault(const std::string& text) {
  std::string error;
  std::optional<sim::Fault> parsed = sim::parse_fault(text, error);
  if (!parsed) {
    throw std::invalid_argument(error);
  }
  return *parsed;
}

std::string led_deviation(const std::vector<LedEdge>& edges, std::size_t count) {
  if (edges.size() < count) {
    return "only " + std::to_string(edges.size()) + " LED edges, " + std::to_string(count) +
           " expected";
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (edges[i].level != (i % 2 == 0)) {
      return "edge " + std::to_string(i) + " goes " + (edges[i].level ? "high" : "low");
    }
  }
  return "";
}

std::uint32_t image_symbol(const std::string& name) {
  // Loaded on the first call and kept for the whole process. If loading throws, the static stays
  // uninitialised and the next call tries again.
  static const sim::ElfImage image = sim::ElfImage::load(firmware_image());
  const std::optional<std::uint32_t> address = image.symbol_address(name);
  if (!address) {
    throw std::runtime_error("The firmware image has no symbol " + name +
                             "; rebuild it from the current sources (make firmware).");
  }
  return *address;
}

}  // namespace quarvel::test
