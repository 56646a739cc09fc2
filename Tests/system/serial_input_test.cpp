// Serial input on the board: an image of our own whose USART2 receive interrupt echoes each byte
// it reads (and '!' first when SR showed an overrun) gets the bytes given with the board's
// scripted input in order, and loses them with ORE, as the chip does, when its handler takes
// longer than the characters do to arrive. A restart sends the same input again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "benches/serial_echo_image.h"
#include "benches/test_images.h"
#include "board/board.h"

namespace quarvel::sim {
namespace {

struct EchoBoard {
  EchoBoard(int delay, std::vector<UartChunk> input, bool accelerated = true)
      : file("echo.elf", test::serial_echo_elf(delay)),
        board(options(std::move(input), accelerated)) {}
  BoardOptions options(std::vector<UartChunk> input, bool accelerated) {
    BoardOptions o;
    o.fast_forward = accelerated;
    o.skip_counting_loops = accelerated;
    o.traces.exceptions = &exceptions;
    o.firmware = file.path();
    o.traces.uart = &uart;
    o.uart_input = std::move(input);
    o.terminal_input = true;  // the image sleeps until a byte comes
    return o;
  }
  test::TempFile file;
  std::ostringstream uart;
  std::ostringstream exceptions;
  Board board;
};

constexpr Picoseconds kMs = kPicosPerMilli;

TEST(SerialInput, BytesGivenAsInputReachTheFirmwareInOrder) {
  EchoBoard echo(0, {{kMs, "help\r"}, {3 * kMs, "led on\r"}, {3 * kMs, "x"}});
  echo.board.run_for(10 * kMs);
  EXPECT_EQ(echo.uart.str(), "help\rled on\rx");
  EXPECT_TRUE(echo.board.firmware_errors().empty());
}

TEST(SerialInput, HandlerSlowerThanTheLineLosesCharactersWithOverrun) {
  // A character takes 1389 cycles at 16 MHz; the handler waits about 12000 before it reads, so
  // 'b' to 'f' complete while 'a' is unread: they are lost and ORE is set. 'g' comes 6 ms later.
  EchoBoard echo(4000, {{kMs, "abcdef"}, {7 * kMs, "g"}});
  echo.board.run_for(10 * kMs);
  EXPECT_EQ(echo.uart.str(), "!ag");
}

// The handler's delay loop is skipped: the same characters are lost, at the same picoseconds.
TEST(SerialInput, AccelerationsChangeNoCharacterOrInterrupt) {
  const std::vector<UartChunk> input{{kMs, "abcdef"}, {7 * kMs, "gh"}};
  EchoBoard accelerated(4000, input, true);
  EchoBoard plain(4000, input, false);
  for (EchoBoard* run : {&accelerated, &plain}) {
    run->board.run_for(10 * kMs);
  }
  EXPECT_EQ(accelerated.uart.str(), plain.uart.str());
  EXPECT_EQ(accelerated.exceptions.str(), plain.exceptions.str());
  EXPECT_EQ(accelerated.board.stats().instructions, plain.board.stats().instructions);
  EXPECT_GT(accelerated.board.stats().instructions_skipped, 0U);
}

TEST(SerialInput, RestartSendsTheSameInputAgain) {
  EchoBoard echo(0, {{kMs, "one"}});
  echo.board.run_for(2 * kMs);
  const UartChunk sent = echo.board.send_uart("two");  // as typed at a terminal, at 2 ms
  EXPECT_EQ(sent.at, 2 * kMs);
  echo.board.run_for(3 * kMs);
  EXPECT_EQ(echo.uart.str(), "onetwo");
  echo.board.restart();
  std::string again;
  echo.board.add_uart_listener([&again](std::uint8_t byte) { again += static_cast<char>(byte); });
  echo.board.run_for(5 * kMs);
  EXPECT_EQ(again, "");  // shown already: the repeated run passes the same bytes
  EXPECT_EQ(echo.board.stats().uart_bytes, 6U);
}

}  // namespace
}  // namespace quarvel::sim
