// A test's wait for something that another thread or process brings about: a line in a child's
// output, a port that accepts connections, a file that reaches a size. The condition is asked
// again every few milliseconds until it holds; the time-out is generous, so that only a
// condition that never comes (a hang, a lost message) ends the wait, never a slow machine.
#ifndef QUARVEL_TESTS_SUPPORT_WAIT_UNTIL_H
#define QUARVEL_TESTS_SUPPORT_WAIT_UNTIL_H

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace quarvel {

inline constexpr std::chrono::seconds kTestWaitTimeout{60};
inline constexpr std::chrono::milliseconds kTestWaitPoll{2};

// Success once `condition()` holds; a failure that names `what` if it still does not after
// `timeout`. For ASSERT_TRUE or EXPECT_TRUE, which may add what the test knows:
//   ASSERT_TRUE(wait_until([&] { return port_open(); }, "the server's port")) << log;
template <typename Condition>
::testing::AssertionResult wait_until(Condition condition, std::string_view what,
                                      std::chrono::milliseconds timeout = kTestWaitTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure()
             << "waited " << std::chrono::duration<double>(timeout).count() << " s for " << what
             << " in vain";
    }
    std::this_thread::sleep_for(kTestWaitPoll);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quarvel

#endif  // QUARVEL_TESTS_SUPPORT_WAIT_UNTIL_H
