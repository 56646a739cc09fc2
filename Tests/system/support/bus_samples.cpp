/*
 * Works on the bus transactions of a finished run in their text notation. Both the register order
 * check and the sample reconstruction go through completed_read, which yields a register and value
 * only when the whole text is a completed one-byte read. The rebuilt samples can then be compared
 * with the recording that was replayed.
 */
#include "bus_samples.h"

#include <array>
#include <regex>
#include <sstream>

namespace quarvel::test {
namespace {

constexpr std::uint8_t kFirstOutput = 0x28;

std::string text(const Sample& s) {
  std::ostringstream out;
  out << '(' << s.x << ", " << s.y << ", " << s.z << ')';
  return out.str();
}

// Two's complement: low 0xFE and high 0xFF give 0xFFFE, which is -2.
std::int16_t axis(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8U | low));
}

}  // namespace

std::optional<RegisterRead> completed_read(const std::string& notation) {
  static const std::regex read(R"(S D4 A ([0-9A-F]{2}) A Sr D5 A ([0-9A-F]{2}) NA P)");
  std::smatch m;
  if (!std::regex_match(notation, m, read)) {
    return std::nullopt;
  }
  return RegisterRead{static_cast<std::uint8_t>(std::stoi(m[1].str(), nullptr, 16)),
                      static_cast<std::uint8_t>(std::stoi(m[2].str(), nullptr, 16))};
}

std::string sample_read_deviation(const std::vector<sim::I2c::Transaction>& i2c, std::size_t first,
                                  std::size_t count) {
  if (first + count > i2c.size()) {
    return "only " + std::to_string(i2c.size()) + " transactions, " +
           std::to_string(first + count) + " expected";
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& notation = i2c[first + k].notation;
    const std::optional<RegisterRead> read = completed_read(notation);
    // The expected register wraps every six transactions, so k = 7 must read 0x29. The count
    // starts at first, which must therefore be the first read of a sample.
    if (!read || read->reg != kFirstOutput + k % kReadsPerSample) {
      return "transaction " + std::to_string(first + k) + ": " + notation;
    }
  }
  return "";
}

std::vector<Sample> samples_from_bus(const BoardRun& run) {
  std::array<std::uint8_t, kReadsPerSample> bytes{};
  std::vector<Sample> samples;
  std::size_t next = 0;
  for (const LedEdge& edge : run.led) {
    // next is not reset between edges, so each transaction is consumed once and the walk is a
    // single pass. That needs both lists in time order; a transaction starting exactly at the edge
    // counts towards the next sample.
    for (; next < run.i2c.size() && run.i2c[next].start < edge.at; ++next) {
      const std::optional<RegisterRead> read = completed_read(run.i2c[next].notation);
      if (read && read->reg >= kFirstOutput && read->reg < kFirstOutput + kReadsPerSample) {
        bytes[read->reg - kFirstOutput] = read->value;
      }
    }
    samples.push_back(
        {axis(bytes[0], bytes[1]), axis(bytes[2], bytes[3]), axis(bytes[4], bytes[5])});
  }
  return samples;
}

std::string sample_deviation(std::span<const Sample> captured, std::span<const Sample> recording) {
  if (captured.size() > recording.size()) {
    return std::to_string(captured.size()) + " samples captured from a recording of " +
           std::to_string(recording.size());
  }
  for (std::size_t i = 0; i < captured.size(); ++i) {
    const Sample& c = captured[i];
    const Sample& r = recording[i];
    if (c.x != r.x || c.y != r.y || c.z != r.z) {
      return "sample " + std::to_string(i) + ": " + text(c) + " captured, " + text(r) + " recorded";
    }
  }
  return "";
}

}  // namespace quarvel::test
