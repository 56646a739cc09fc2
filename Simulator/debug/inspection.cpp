#include "debug/inspection.h"

#include <utility>

#include "board/chip.h"
#include "peripherals/exti.h"

namespace quarvel::sim {

Inspection::Inspection(Board& board) : board_(board) {}

std::uint32_t Inspection::read_u32(std::uint32_t address) const {
  return board_.debug_port().cpu().read_u32(address);
}

std::uint64_t Inspection::instructions_retired() const {
  return board_.debug_port().cpu().counts().instructions;
}

bool Inspection::exti_pending(int line) const {
  return board_.debug_port().chip().get<Exti>("EXTI").pending(line);
}

std::uint8_t Inspection::sensor_configuration() const {
  return board_.debug_port().accelerometer().configuration();
}

void Inspection::add_pc_watch(std::uint32_t address, PcWatch watch) {
  board_.debug_port().cpu().pc_watches().add(address, std::move(watch));
}

}  // namespace quarvel::sim
