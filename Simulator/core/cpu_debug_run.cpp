// The debugger's stops as the run loop meets them: steps, breakpoints inside blocks, watched
// accesses, an instruction count to stop before.
#include "core/cpu_impl.h"
#include "core/hex.h"

namespace quarvel::sim {

RunOutcome Cpu::Impl::step(std::uint64_t instructions, Cycles limit) {
  if (instructions == 0) {
    return RunOutcome{StopReason::Stepped, pc(), "no instructions were asked for"};
  }
  if (run_.locked_up()) {
    return *run_.locked_up();
  }
  stops_.start_steps(instructions);
  return run_until(limit);
}

bool Cpu::Impl::step_done() {
  if (const std::optional<std::uint32_t> run_to = stops_.run_to()) {
    if (pc() == *run_to) {
      run_.stop(StopReason::Breakpoint, *run_to, "breakpoint at " + hex(*run_to));
      return true;
    }
    const std::optional<BlockAccounting::OpenBlock>& open = accounting_.open_block();
    if (open && (pc() > *run_to || pc() < open->start)) {
      // Passed it without running it (a condition failed, an exception): run on.
      stops_.set_run_to(std::nullopt);
    }
    return false;
  }
  if (stops_.steps_done()) {
    run_.stop(StopReason::Stepped, pc(), "the instructions asked for have run");
    return true;
  }
  return false;
}

bool Cpu::Impl::stop_at_instruction_limit(std::uint32_t address, std::uint32_t size) {
  if (stops_.stepping() ||
      accounting_.counts().instructions + accounting_.blocks().lookup(address, size).instructions <=
          run_.instruction_limit()) {
    return false;
  }
  run_.stop_before(address, StopReason::Stepped, "the instruction count asked for is reached");
  return true;
}

bool Cpu::Impl::stop_at_watch_hit(std::uint32_t address) {
  const std::optional<WatchHit> hit = stops_.take_watch_hit();
  if (!hit) {
    return false;
  }
  const std::optional<std::uint64_t> before = stops_.noting_before();
  if (!before) {
    run_.stop_before(address, StopReason::Watchpoint, "watchpoint at " + hex(hit->address));
    return true;
  }
  const std::uint64_t retired = accounting_.counts().instructions;
  if (retired < *before) {
    stops_.note(NotedStop{retired, StopReason::Watchpoint, hit});
  }
  return false;
}

// A block runs from its start to its end (exceptions are taken between blocks), so each
// breakpoint in it is reached after the instructions before it.
void Cpu::Impl::note_breakpoints(const BlockInfo& block, std::uint32_t start) {
  const std::span<const std::uint8_t> code = memory_.memory(start, block.size);
  const std::uint64_t before = *stops_.noting_before();
  const std::uint64_t retired = accounting_.counts().instructions;
  stops_.each_breakpoint(start, start + block.size, [&](std::uint32_t at) {
    const std::uint64_t count = retired + instructions_before(code, at - start);
    if (count < before) {
      stops_.note(NotedStop{count, StopReason::Breakpoint, std::nullopt});
    }
  });
}

// A breakpoint at the block's start stops the run before it; one inside it has the engine step
// up to it.
bool Cpu::Impl::stop_at_breakpoint(const BlockInfo& block, std::uint32_t start,
                                   std::uint32_t address) {
  const std::optional<std::uint32_t> at = stops_.first_breakpoint(address, start + block.size);
  if (!at) {
    return false;
  }
  if (*at == address) {
    run_.stop_before(address, StopReason::Breakpoint, "breakpoint at " + hex(address));
    return true;
  }
  stops_.set_run_to(*at);
  run_.resume_at(address);
  run_.request(RunControl::Request::Restart);
  return true;
}

// The engine resumes where a step stopped inside a block: the block goes on, with no exception
// taken before its end, as in a run without the stop, unless a breakpoint in its rest or an
// instruction count inside it stops the run first (the count is then reached by steps).
bool Cpu::Impl::resume_open_block(std::uint32_t address) {
  const BlockAccounting::OpenBlock& open = *accounting_.open_block();
  if (stops_.stepping()) {
    return true;
  }
  if (stops_.any_breakpoint() && stop_at_breakpoint(*open.block, open.start, address)) {
    return true;
  }
  if (run_.limited() && accounting_.counts().instructions + open.block->instructions - open.done >
                            run_.instruction_limit()) {
    run_.stop_before(address, StopReason::Stepped, "the instruction count asked for is reached");
    return true;
  }
  accounting_.close_open_block();
  return true;
}

}  // namespace quarvel::sim
