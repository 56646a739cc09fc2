// What the image's runtime does when the heap runs out, seen on the board rather than assumed: a
// debugger write puts the allocator's end of heap (__sbrk_heap_end) at its limit, the start of
// the stack's reservation, so that the next allocation fails. Before the standard streams exist
// (main's first line, setvbuf), the C library goes on with a null stream and its first store
// through it is a bus fault: the core locks up in the HardFault handler without a byte sent.
// Once they exist, the first number formatted needs memory: the library sends its assertion
// message on the serial line and aborts; the refused kill leaves _exit spinning, with the
// system tick still running, to the end of the run.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "board_run.h"
#include "debug/board_debug_target.h"

namespace quarvel::test {
namespace {

// Runs to `function`, fills the heap there, and runs on to the end.
BoardRun run_out_of_heap_at(const std::string& function, Picoseconds duration) {
  RunPlan plan{.max_time = duration};
  plan.drive = [function](sim::Board& board, Picoseconds until) {
    constexpr auto kKind = sim::StopPointKind::SoftwareBreakpoint;
    sim::BoardDebugTarget target(board, until);
    const auto never = [] { return false; };
    const std::uint32_t at = image_symbol(function) & ~1U;
    target.insert_stop_point(kKind, at, 2);
    EXPECT_EQ(target.resume(sim::ResumeAction::Continue, never).kind,
              sim::StopEvent::Kind::Breakpoint);
    target.remove_stop_point(kKind, at, 2);
    // _Min_Stack_Size is an absolute symbol: its address is the reservation's size.
    const std::uint32_t limit = image_symbol("_estack") - image_symbol("_Min_Stack_Size");
    const std::array<std::uint8_t, 4> bytes = {
        static_cast<std::uint8_t>(limit), static_cast<std::uint8_t>(limit >> 8),
        static_cast<std::uint8_t>(limit >> 16), static_cast<std::uint8_t>(limit >> 24)};
    EXPECT_TRUE(target.write_memory(image_symbol("__sbrk_heap_end"), bytes));
    // On past the halt at a fault handler's entry, to where the run ends.
    while (target.resume(sim::ResumeAction::Continue, never).kind == sim::StopEvent::Kind::Fault &&
           target.last_result()->reason == sim::StopReason::Requested) {
    }
    return *target.last_result();
  };
  return run_image({}, plan);
}

TEST(HeapExhaustion, BeforeTheStandardStreamsExistTheLibraryFaultsOnANullStream) {
  const BoardRun run = run_out_of_heap_at("main", 500 * kMs);
  EXPECT_EQ(run.result.reason, sim::StopReason::Lockup) << run.result.detail;
  EXPECT_EQ(run.result.where, "HardFault_Handler");
  EXPECT_EQ(run.uart, "");
  EXPECT_LT(run.result.at, 10 * kMs) << "the fault comes at once, in main's first line";
}

TEST(HeapExhaustion, AtTheFirstNumberTheLibraryAssertsOnTheSerialLineAndSpinsInExit) {
  const BoardRun run = run_out_of_heap_at("_dtoa_r", 3 * kSecond);
  EXPECT_EQ(run.result.reason, sim::StopReason::TimeLimit) << run.result.detail;
  EXPECT_TRUE(run.result.where.starts_with("_exit")) << run.result.where;
  EXPECT_TRUE(run.uart.starts_with("Hello World !!!")) << run.uart;
  EXPECT_TRUE(
      run.uart.ends_with("assertion \"REENT malloc succeeded\" failed: file "
                         "\"../../../../../../../../newlib/libc/stdlib/dtoa.c\", line "
                         "234\n"))
      << run.uart;
}

}  // namespace
}  // namespace quarvel::test
