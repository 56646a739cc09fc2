// The --uart-input format: timed and following chunks, escapes, comments, and one-sentence
// errors naming the line; a chunk's log line reads back as the same chunk.
#include "board/uart_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarvel::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(UartInput, ChunksTakeTheirTimesAndEscapes) {
  std::string error;
  // The newline ending a line is not part of its chunk; only an escaped \n is. "more" has no time,
  // so it keeps the 1.5 ms before it, and \x40 puts an @ first without starting a time.
  const auto chunks = parse_uart_input(
      "# session\n@1.5ms help\\r\nmore\\n\n@2s \\x41\\\\\\t\n\\x40not a time\n", error);
  ASSERT_TRUE(chunks) << error;
  EXPECT_THAT(*chunks,
              ElementsAre(UartChunk{1'500'000'000U, "help\r"}, UartChunk{1'500'000'000U, "more\n"},
                          UartChunk{2 * kPicosPerSecond, "A\\\t"},
                          UartChunk{2 * kPicosPerSecond, "@not a time"}));
}

TEST(UartInput, BadLinesAreNamed) {
  // Lines count from 1, and valid lines before the bad one count too. \x4 fails because \x needs
  // two hex digits.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"ok\n@soon x\n", "Line 2 of the serial input has a bad time 'soon'"},
      {"@2s a\n@1s b\n", "Line 2 of the serial input goes back in time to '1s'"},
      {"a\\q\n", "Line 1 of the serial input has a bad escape"},
      {"a\\x4\n", "Line 1 of the serial input has a bad escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(parse_uart_input(c.text, error));
    EXPECT_THAT(error, HasSubstr(c.message));
  }
}

TEST(UartInput, LogLineReadsBackAsTheSameChunk) {
  // Picoseconds, so all twelve decimals must survive the round trip.
  const UartChunk chunk{1'234'567'890'123U, std::string("a\\b\r\n\x7f@", 7)};
  const std::string line = uart_input_line(chunk);
  EXPECT_EQ(line, "@1.234567890123s a\\\\b\\x0D\\x0A\\x7F@");
  std::string error;
  // The line has no final newline, so the parser must accept an unterminated last line; value()
  // throws if parsing failed.
  EXPECT_THAT(parse_uart_input(line, error).value(), ElementsAre(chunk));
}

}  // namespace
}  // namespace quarvel::sim
