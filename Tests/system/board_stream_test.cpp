// How the system tests read what the board sent: whole records in, a record cut off by the end
// of the capture is no error, and anything that breaks the grammar is.
#include <gtest/gtest.h>

#include <string>

#include "board_stream.h"

namespace quarvel::test {
namespace {

TEST(BoardStreamReading, FlagsWhatBreaksTheGrammar) {
  std::string values;
  for (int i = 0; i < 256; ++i) {
    values += i % 2 == 0 ? "-1.25, " : "inf, ";
  }
  const std::string learning = values + "\r\n\r\n";
  std::string good = "Hello World !!!\r\n";
  for (int i = 0; i < 10; ++i) {
    good += learning;
  }
  good += "Learning process End. Reference Score is (0.123)\r\n";
  good += values + "\r\n    score = -0.500    accuracy = 100\r\n\r\n";
  const BoardStream parsed = read_board_stream(good + values.substr(0, 20));
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.learning.size(), 10U);
  EXPECT_EQ(parsed.detections.size(), 1U);
  EXPECT_EQ(parsed.detections[0].accuracy, "100");

  for (const std::string& bad : {std::string("Hello World !!!\n"), good.substr(0, 100) + "1.5, ",
                                 good.substr(0, good.size() - 4) + "\n\r\n", good + "01.00, ",
                                 std::string("Error: who_am_i not recognized (0A)\r\n")}) {
    EXPECT_NE(read_board_stream(bad).error, "") << bad.substr(0, 60);
  }
}

}  // namespace
}  // namespace quarvel::test
