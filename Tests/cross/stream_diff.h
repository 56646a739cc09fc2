// Where two report streams part, item by item, for a failure message that names the values.
#ifndef QUARVEL_TESTS_CROSS_STREAM_DIFF_H
#define QUARVEL_TESTS_CROSS_STREAM_DIFF_H

#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel::test {

// Empty when the streams are equal. Otherwise one line per differing item, at most limit of
// them, as "line L item I: <first_name> "a" <second_name> "b"", where lines are counted from 1
// at "\n" and items from 1 at ", " within a line; then the total number of differing items.
std::string describe_differences(std::string_view first, std::string_view second,
                                 std::string_view first_name, std::string_view second_name,
                                 std::size_t limit);

}  // namespace quarvel::test

#endif  // QUARVEL_TESTS_CROSS_STREAM_DIFF_H
