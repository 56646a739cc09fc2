// _write: every call becomes one UART transmit on huart2 with a 10 ms limit, and the library is
// always told that the whole request went out.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app.h"
#include "fake_platform.h"

namespace {

using fake::FakePlatform;

TEST(ReportTest, EachCallIsOneTransmitOnTheConsole) {
  FakePlatform platform;
  char text[] = "7.25, ";
  for (const int file : {1, 2, 0, 9}) {
    EXPECT_EQ(6, _write(file, text, 6)) << "descriptor " << file;
  }
  ASSERT_EQ(4U, platform.transmits().size());
  for (const fake::UartTransmit& t : platform.transmits()) {
    EXPECT_EQ(&huart2, t.handle);
    EXPECT_EQ(6, t.size);
    EXPECT_EQ(std::vector<std::uint8_t>(text, text + 6), t.bytes);
    EXPECT_EQ(10U, t.timeout);
  }
}

// A lost byte is not reported: the full length comes back whatever the transmit said.
TEST(ReportTest, FailedTransmitStillReportsTheFullLength) {
  for (const HAL_StatusTypeDef status : {HAL_TIMEOUT, HAL_BUSY, HAL_ERROR}) {
    FakePlatform platform;
    platform.set_uart_status(status);
    char byte = 'x';
    EXPECT_EQ(1, _write(1, &byte, 1)) << "status " << status;
    EXPECT_EQ(1U, platform.transmits().size());
  }
}

// The length reaches the transmit narrowed to 16 bits; the return value is the int given.
TEST(ReportTest, LengthIsNarrowedToSixteenBits) {
  FakePlatform platform;
  std::vector<char> text(70000, 'a');
  EXPECT_EQ(65537, _write(1, text.data(), 65537));
  EXPECT_EQ(70000, _write(1, text.data(), 70000));
  ASSERT_EQ(2U, platform.transmits().size());
  EXPECT_EQ(1, platform.transmits()[0].size);
  EXPECT_EQ(70000 - 65536, platform.transmits()[1].size);
}

}  // namespace
