// I2C1's RxNE as RM0368 gives it: cleared by software reading or writing DR. A driver that
// writes DR while a received byte is still unread takes that byte with the write, and its next
// transfer reads its own data, not the stale byte.
#include <gmock/gmock.h>

#include "benches/i2c_bus_fixture.h"

namespace quarvel::sim::test {
namespace {

using ::testing::IsEmpty;

using RxneClear = SensorBusTest;

TEST_F(RxneClear, DrWriteClearsRxneAndTheNextTransferReadsItsOwnByte) {
  // A one-byte read of WHO_AM_I left unread in DR.
  ASSERT_EQ(write_register(0x10, 0x50), Outcome::Done);
  settle();
  set_bits(reg::kCr1, bit::kStart);
  ASSERT_EQ(start_and_address(0xD5), Outcome::Done);
  clear_addr();
  set_bits(reg::kCr1, bit::kStop);
  ASSERT_EQ(wait_sr1(bit::kRxne), Outcome::Done);
  settle();
  wr(reg::kDr, 0x00);
  EXPECT_EQ(rd(reg::kSr1) & bit::kRxne, 0U);
  std::uint8_t value = 0;
  ASSERT_EQ(read_register(0x0F, value), Outcome::Done);
  EXPECT_EQ(value, 0x22);
  EXPECT_THAT(errors(), IsEmpty());
}

}  // namespace
}  // namespace quarvel::sim::test
