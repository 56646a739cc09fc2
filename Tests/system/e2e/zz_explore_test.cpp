#include <gtest/gtest.h>
#include <cstdio>
#include "board_run.h"
namespace quarvel::e2e { namespace {
TEST(Explore, Identity) {
  sim::BoardOptions o; o.identity = 0x0a;
  BoardRun run = run_image(o, {3250 * kMs});
  std::printf("first %.6f ms\n", (run.uart_start(0) - run.i2c[0].start) / 1e9);
  for (int l = 1; l < 3; ++l) std::printf("gap %.6f ms\n", (run.uart_start(l * 37) - run.uart_times[l * 37 - 1]) / 1e9);
  for (int b = 1; b < 5; ++b) std::printf("byte gap %.6f us\n", (run.uart_times[b] - run.uart_times[b-1]) / 1e6);
}
}}
