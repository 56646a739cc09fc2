// How long the debugger's steps back take: the image runs on the board to a point, then the
// debug target steps back one instruction and continues back to the last breakpoint stop, each
// a run repeated from power-on (debug/board_debug_target.h). Prints figures only.
//   usage: build/host/step_back [FIRMWARE.elf] [SECONDS]   (default: the built image, 60 s)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "board/board.h"
#include "debug/board_debug_target.h"
#include "debug/inspection.h"

namespace {

using quarvel::sim::Board;
using quarvel::sim::BoardDebugTarget;
using quarvel::sim::ResumeAction;

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    quarvel::sim::BoardOptions options;
    options.firmware = argc > 1 ? argv[1] : QUARVEL_TARGET_DIR "/quarvel.elf";
    const double point = argc > 2 ? std::stod(argv[2]) : 60.0;
    const auto at = static_cast<quarvel::sim::Picoseconds>(point * quarvel::sim::kPicosPerSecond);
    Board board(options);
    BoardDebugTarget target(board, at + quarvel::sim::kPicosPerSecond);
    const quarvel::sim::Inspection inspect(board);
    const double forward = seconds_of([&] { board.run_until(at); });
    // A breakpoint at the sample function, then stopped at its next call a little later.
    const std::optional<std::uint32_t> sample = board.image().symbol_address("monitor_acc");
    if (!sample) {
      std::fprintf(stderr, "step_back: the image has no monitor_acc\n");
      return 2;
    }
    target.insert_stop_point(quarvel::sim::StopPointKind::SoftwareBreakpoint, *sample & ~1U, 2);
    const auto never = [] { return false; };
    target.resume(ResumeAction::Continue, never);
    const std::uint64_t stopped = inspect.instructions_retired();
    target.resume(ResumeAction::Step, never);
    const double back = seconds_of([&] { target.resume(ResumeAction::ReverseStep, never); });
    const bool landed = inspect.instructions_retired() == stopped;
    target.resume(ResumeAction::Step, never);
    target.resume(ResumeAction::Continue, never);
    const double continue_back =
        seconds_of([&] { target.resume(ResumeAction::ReverseContinue, never); });
    std::printf(
        "forward run to %.1f s virtual: %.2f s wall\n"
        "step back one instruction (at %llu instructions): %.2f s wall, %s\n"
        "continue back to the last breakpoint stop: %.2f s wall (two repeated runs)\n",
        point, forward, static_cast<unsigned long long>(stopped), back,
        landed ? "landed on the instruction before" : "DID NOT land on the instruction before",
        continue_back);
    return landed ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "step_back: %s\n", e.what());
    return 2;
  }
}
