// How a run of the core goes on or ends: its limits, the outcome once known, a lockup that holds
// until reset, a stop asked for from outside, the core asleep (WFI, WFE), and why the run loop
// stopped the engine. The engine is stopped only between blocks or after the instruction that
// asked for it; each reason is handled by the run loop when the engine returns.
#ifndef QUARVEL_SIM_CORE_RUN_CONTROL_H
#define QUARVEL_SIM_CORE_RUN_CONTROL_H

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/run_outcome.h"
#include "core/timeline.h"
#include "core/unicorn.h"

namespace quarvel::sim {

// Why uc_emu_start returned, as the run loop handles it.
enum class EngineExit : std::uint8_t {
  RunEnded,     // a stop ended the run: the outcome is known
  Restart,      // asked to start again at the PC: a breakpoint or a check inside a block
  CheckPoint,   // reached the instruction a checked run stops at
  SystemReset,  // AIRCR.SYSRESETREQ was written
  SleepOnExit,  // a return to thread mode with SCR.SLEEPONEXIT
  Stepped,      // one engine step ran
  Engine,       // the engine stopped by itself: a fault, WFI, WFE, an instruction it cannot run
};

class RunControl {
 public:
  explicit RunControl(UnicornCore& core) : core_(core) {}
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // A run up to `limit` cycles begins.
  void begin(Cycles limit) {
    limit_ = limit;
    outcome_.reset();
  }
  Cycles limit() const { return limit_; }
  // run_to_instruction: the count the run stops before.
  static constexpr std::uint64_t kNoInstructionLimit = ~std::uint64_t{0};
  std::uint64_t instruction_limit() const { return instruction_limit_; }
  void set_instruction_limit(std::uint64_t limit) { instruction_limit_ = limit; }
  bool limited() const { return instruction_limit_ != kNoInstructionLimit; }

  const std::optional<RunOutcome>& outcome() const { return outcome_; }
  const std::optional<RunOutcome>& locked_up() const { return locked_up_; }
  void stop(StopReason reason, std::uint32_t pc, std::string detail) {
    outcome_ = RunOutcome{reason, pc, std::move(detail)};
    uc_emu_stop(core_.engine());
  }
  // A locked-up core never resumes, so stopping it from any hook is safe.
  void lock_up(std::uint32_t pc, std::string detail) {
    stop(StopReason::Lockup, pc, std::move(detail));
    locked_up_ = outcome_;
  }
  // From the block hook: the run stops before the block at `address` runs. The engine's PC may
  // still be that of an earlier block (a block entered by a chained jump does not store it), so
  // it is set to the block's start, where the next run resumes.
  void stop_before(std::uint32_t address, StopReason reason, std::string detail) {
    resume_at(address);
    stop(reason, address, std::move(detail));
  }
  void resume_at(std::uint32_t address) {
    core_.set_reg(UC_ARM_REG_PC, address | (core_.reg(UC_ARM_REG_XPSR) & kThumb) >> 24U);
  }

  // The run loop's own reasons to stop the engine.
  enum class Request : std::uint8_t { Restart = 1, SystemReset = 2, SleepOnExit = 4 };
  void request(Request why) {
    requests_ = static_cast<std::uint8_t>(requests_ | static_cast<std::uint8_t>(why));
    uc_emu_stop(core_.engine());
  }
  bool requested(Request why) const { return (requests_ & static_cast<std::uint8_t>(why)) != 0; }
  void clear(Request why) {
    requests_ = static_cast<std::uint8_t>(requests_ & ~static_cast<std::uint8_t>(why));
  }

  // Safe from another thread or a signal handler.
  void request_stop() { stop_requested_.store(true, std::memory_order_relaxed); }
  bool stop_requested() const { return stop_requested_.load(std::memory_order_relaxed); }
  void clear_stop_request() { stop_requested_.store(false, std::memory_order_relaxed); }
  bool take_stop_request() { return stop_requested_.exchange(false, std::memory_order_relaxed); }

  // WFI, and WFE without the event register set, sleep until an exception wakes the core.
  struct Sleep {
    bool sleeping = false;
    bool wakes_masked = false;    // WFI: an interrupt PRIMASK holds off wakes it too
    bool event_register = false;  // set by SEV, cleared by the WFE that consumes it
  };
  Sleep& sleep() { return sleep_; }

  // The processor was reset.
  void reset() {
    outcome_.reset();
    locked_up_.reset();
    sleep_ = Sleep{};
    clear(Request::SleepOnExit);
  }

 private:
  static constexpr std::uint32_t kThumb = 1U << 24;

  UnicornCore& core_;
  Cycles limit_ = 0;
  std::uint64_t instruction_limit_ = kNoInstructionLimit;
  std::optional<RunOutcome> outcome_;    // how the current run ends, once known
  std::optional<RunOutcome> locked_up_;  // a locked-up core runs no more until reset
  std::uint8_t requests_ = 0;            // Request bits
  std::atomic<bool> stop_requested_{false};
  Sleep sleep_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_RUN_CONTROL_H
