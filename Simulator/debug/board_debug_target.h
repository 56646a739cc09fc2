// The virtual board as a debugger sees it (DebugTarget): registers, memory read without side
// effects and written as the firmware would, breakpoints, continue and step, a system reset, and
// monitor commands. Virtual time runs only while the target runs, so a debugged run shows the
// same traces as one without the debugger. Entering a fault handler halts the board there, with
// the fault's report (board/fault_report.h) for the debugger. Watchpoints stop right after the
// access (the run is several times slower while one is set).
//
// Running backwards rests on the board's determinism: a step back restarts the board
// (Board::restart) and runs it again to the instruction before, making every change the
// debugger made (register and memory writes, resets) again at its own instruction count; a
// reverse continue runs it again up to where it is, noting where breakpoints and watchpoints
// would have stopped it (DebugStops::note_stops), and then runs again to the last of those. So
// going back reaches to power-on and takes as long as running forward to the point asked for. A
// change made at a point the board then goes back before is forgotten, as the run that made it is
// undone.
#ifndef QUARVEL_SIM_DEBUG_BOARD_DEBUG_TARGET_H
#define QUARVEL_SIM_DEBUG_BOARD_DEBUG_TARGET_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "debug/debug_target.h"

namespace quarvel::sim {

class BoardDebugTarget final : public DebugTarget {
 public:
  // The board must outlive the target. The run ends (StopEvent::Ended) at virtual time `until`.
  BoardDebugTarget(Board& board, Picoseconds until);
  ~BoardDebugTarget() override;
  BoardDebugTarget(const BoardDebugTarget&) = delete;
  BoardDebugTarget& operator=(const BoardDebugTarget&) = delete;

  std::uint32_t read_register(DebugRegister reg) const override;
  bool write_register(DebugRegister reg, std::uint32_t value) override;
  std::optional<std::vector<std::uint8_t>> read_memory(std::uint32_t address,
                                                       std::size_t length) const override;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  bool insert_stop_point(StopPointKind kind, std::uint32_t address, std::uint32_t length) override;
  bool remove_stop_point(StopPointKind kind, std::uint32_t address, std::uint32_t length) override;
  StopEvent resume(ResumeAction action, const std::function<bool()>& interrupted) override;
  void reset_halt() override;
  std::optional<std::string> monitor(const std::string& command) override;
  std::string monitor_help() const override;
  std::vector<Region> memory_regions() const override;

  // Paces a continue against the wall clock as a run without the debugger is paced: called with
  // `resumed` when a continue begins, then between its slices with the virtual time reached.
  using Pace = std::function<void(Picoseconds now, bool resumed)>;
  void set_pace(Pace pace) { pace_ = std::move(pace); }

  // How the last resume ended, for the caller once the session is over.
  const std::optional<RunResult>& last_result() const { return last_; }

 private:
  StopEvent stop_event(const RunResult& result);

  // Set by the board's exception listener, which outlives the target.
  struct FaultWatch {
    bool active = true;
    bool entered = false;
  };

  // A change the debugger made, at the instructions retired when it made it.
  struct Change {
    enum class Kind : std::uint8_t { Register, Memory, Reset };
    std::uint64_t at;
    Kind kind;
    CoreRegister reg = CoreRegister::R0;
    std::uint32_t address_or_value = 0;  // the register's value, or where the bytes go
    std::vector<std::uint8_t> bytes;
  };
  struct Watch {
    std::uint32_t address;
    std::uint32_t length;
    WatchKind kind;
  };

  Cpu& cpu() const { return board_.debug_port().cpu(); }
  std::uint64_t retired() const;
  void watch_faults();
  void set_stop_points(bool on);
  void make(const Change& change);
  // Restarts the board and runs it to `count` instructions, making the changes on the way; with
  // `note_stops`, the breakpoints and watchpoints are set, and the last place before `count`
  // where one of them would have stopped the run is returned.
  std::optional<NotedStop> repeat_to(std::uint64_t count, bool note_stops = false);
  StopEvent step_back();
  StopEvent continue_back();

  Board& board_;
  Picoseconds until_;
  std::shared_ptr<FaultWatch> fault_;
  std::vector<std::uint32_t> breakpoints_;  // as GDB set them, any kind
  std::vector<Watch> watchpoints_;
  std::vector<Change> changes_;  // in the order made
  std::optional<RunResult> last_;
  Pace pace_;
  // The last reset the debugger made, in the run as it stands.
  struct Moment {
    Picoseconds at;
    std::uint64_t instructions;
  };
  std::optional<Moment> last_reset_;
};

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_DEBUG_BOARD_DEBUG_TARGET_H
