// The firmware's report messages, literal for literal: line texts are for the line print, which
// appends "\n"; the others are formats for the formatted print.
#ifndef QUARVEL_TESTS_SUPPORT_REPORT_MESSAGES_H
#define QUARVEL_TESTS_SUPPORT_REPORT_MESSAGES_H

namespace quarvel::test::message {

inline constexpr char identity_error[] = "Error: who_am_i not recognized (%02x)\r\n";
inline constexpr char greeting_line[] = "Hello World !!!\r";
inline constexpr char value_item[] = "%.2f, ";
inline constexpr char learning_end_line[] = "\r\n\r";
inline constexpr char reference_score[] = "Learning process End. Reference Score is (%.3f)\r\n";
inline constexpr char score_line[] = "\r\n    score = %.3f    accuracy = %.0f\r\n\r\n";

}  // namespace quarvel::test::message

#endif  // QUARVEL_TESTS_SUPPORT_REPORT_MESSAGES_H
