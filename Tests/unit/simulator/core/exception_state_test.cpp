// Priority rules of the NVIC and SCB: grouping, pre-emption, masking, the order pending
// exceptions are taken in, and where a fault goes.
#include <gtest/gtest.h>

#include "core/cpu.h"
#include "core/exception_state.h"

namespace quarvel::sim {
namespace {

constexpr int kIrq(int n) {
  return 16 + n;
}

struct PreemptCase {
  unsigned priority_group;
  std::uint8_t running;  // priority of the active exception
  std::uint8_t pending;
  bool preempts;
};

class Preemption : public ::testing::TestWithParam<PreemptCase> {};

TEST_P(Preemption, FollowsTheGroupPriority) {
  const PreemptCase& c = GetParam();
  ExceptionState state;
  state.set_priority_group(c.priority_group);
  state.set_priority(kIrq(1), c.running);
  state.set_priority(kIrq(2), c.pending);
  state.set_enabled(kIrq(1), true);
  state.set_enabled(kIrq(2), true);
  state.set_active(kIrq(1), true);
  state.set_pending(kIrq(2));
  ASSERT_EQ(state.next_pending(), kIrq(2));
  EXPECT_EQ(state.can_preempt(kIrq(2), {}), c.preempts);
}

// Four implemented bits [7:4]: PRIGROUP 0-3 leave them all pre-emption bits; 4 makes bit 4 a
// sub-priority; 7 makes every bit one.
INSTANTIATE_TEST_SUITE_P(
    Grouping, Preemption,
    ::testing::Values(PreemptCase{0, 0x40, 0x30, true}, PreemptCase{0, 0x40, 0x40, false},
                      PreemptCase{0, 0x40, 0x50, false}, PreemptCase{3, 0x50, 0x40, true},
                      PreemptCase{4, 0x50, 0x40, false}, PreemptCase{4, 0x60, 0x40, true},
                      PreemptCase{7, 0xF0, 0x00, false},
                      PreemptCase{0, 0x00, 0x0F, false}));  // RAZ bits

TEST(ExceptionState, MasksBoostTheExecutionPriority) {
  ExceptionState state;
  state.set_priority(kExceptionSysTick, 0x40);
  EXPECT_EQ(state.execution_priority({}), ExceptionState::kThreadPriority);
  EXPECT_TRUE(state.can_preempt(kExceptionSysTick, {}));
  EXPECT_FALSE(state.can_preempt(kExceptionSysTick, {.primask = true}));
  EXPECT_FALSE(state.can_preempt(kExceptionSysTick, {.basepri = 0x40}));
  EXPECT_TRUE(state.can_preempt(kExceptionSysTick, {.basepri = 0x50}));
  EXPECT_TRUE(state.can_preempt(kExceptionSysTick, {.basepri = 0x08}));  // unimplemented bits
  EXPECT_TRUE(state.can_preempt(kExceptionHardFault, {.primask = true}));
  EXPECT_FALSE(state.can_preempt(kExceptionHardFault, {.faultmask = true}));
  EXPECT_TRUE(state.can_preempt(kExceptionNmi, {.faultmask = true}));
}

TEST(ExceptionState, TakesByPriorityThenSubPriorityThenNumber) {
  ExceptionState state;
  state.set_priority_group(4);  // bit 4 is sub-priority
  for (int irq : {3, 5, 7})
    state.set_enabled(kIrq(irq), true);
  state.set_priority(kIrq(3), 0x50);
  state.set_priority(kIrq(5), 0x40);
  state.set_priority(kIrq(7), 0x40);
  state.set_priority(kExceptionPendSv, 0x60);
  for (int number : {kIrq(3), kIrq(5), kIrq(7), kExceptionPendSv})
    state.set_pending(number);
  state.set_pending(kIrq(9));  // disabled: stays pending, never taken
  std::vector<int> order;
  while (const std::optional<int> next = state.next_pending()) {
    order.push_back(*next);
    state.clear_pending(*next);
  }
  EXPECT_EQ(order, (std::vector<int>{kIrq(5), kIrq(7), kIrq(3), kExceptionPendSv}));
  EXPECT_TRUE(state.pending(kIrq(9)));
}

// A device interrupt pending at the NVIC but never enabled (the button's line) can never be
// taken: the core must not treat it as work waiting, in any order of pend and enable.
TEST(ExceptionState, OnlyEnabledPendingExceptionsCountAsWaiting) {
  ExceptionState state;
  state.set_pending(kIrq(40));
  EXPECT_FALSE(state.any_pending_enabled());
  EXPECT_FALSE(state.next_pending().has_value());
  state.set_enabled(kIrq(40), true);
  EXPECT_TRUE(state.any_pending_enabled());
  state.set_enabled(kIrq(40), false);
  EXPECT_FALSE(state.any_pending_enabled());
  state.set_enabled(kIrq(40), true);
  state.clear_pending(kIrq(40));
  EXPECT_FALSE(state.any_pending_enabled());
  state.set_pending(kExceptionSysTick);  // no enable bit: always enabled
  EXPECT_TRUE(state.any_pending_enabled());
}

TEST(ExceptionState, FaultsEscalateUnlessEnabledAndUrgentEnough) {
  ExceptionState state;
  state.set_priority(kExceptionBusFault, 0x20);
  EXPECT_EQ(state.route_fault(kExceptionBusFault, {}), kExceptionHardFault);  // not enabled
  state.set_enabled(kExceptionBusFault, true);
  EXPECT_EQ(state.route_fault(kExceptionBusFault, {}), kExceptionBusFault);
  EXPECT_EQ(state.route_fault(kExceptionBusFault, {.primask = true}), kExceptionHardFault);
  state.set_active(kExceptionBusFault, true);  // a fault in its own handler
  EXPECT_EQ(state.route_fault(kExceptionBusFault, {}), kExceptionHardFault);
  state.set_active(kExceptionHardFault, true);
  EXPECT_EQ(state.route_fault(kExceptionBusFault, {}), std::nullopt);  // lockup
  EXPECT_EQ(state.route_fault(kExceptionSvc, {}), std::nullopt);
}

TEST(ExceptionState, ARequestLineHeldHighKeepsItsInterruptPendingWheneverNotActive) {
  ExceptionState state;
  state.set_enabled(kIrq(38), true);
  state.set_line(kIrq(38), true);
  EXPECT_TRUE(state.pending(kIrq(38)));
  state.clear_pending(kIrq(38));  // software clear: the line still requests it
  EXPECT_TRUE(state.pending(kIrq(38)));
  state.set_active(kIrq(38), true);  // entry
  state.clear_pending(kIrq(38));
  EXPECT_FALSE(state.pending(kIrq(38)));
  state.set_active(kIrq(38), false);  // return with the line still high: pending again
  EXPECT_TRUE(state.pending(kIrq(38)));
  state.set_active(kIrq(38), true);
  state.clear_pending(kIrq(38));
  state.set_line(kIrq(38), false);  // the handler dropped the request
  state.set_active(kIrq(38), false);
  EXPECT_FALSE(state.pending(kIrq(38)));
  EXPECT_FALSE(state.any_pending_enabled());
}

}  // namespace
}  // namespace quarvel::sim
