/*
 * Compares two texts in two levels: each is cut into lines, each line into items, and items are
 * matched purely by position. An inserted item therefore makes the later items of its line differ
 * too, and an inserted line shifts all lines after it. The pieces are views into the caller's
 * texts; text is copied only into the report.
 */
#include "stream_diff.h"

#include <algorithm>
#include <vector>

namespace quarvel::test {

namespace {

// N separators give N + 1 pieces, so an empty text yields one empty piece, not none. The separator
// must not be empty: find would match at start forever.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
}

// Control characters spelled out, so that a CR shows.
std::string visible(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::string describe_differences(std::string_view first, std::string_view second,
                                 std::string_view first_name, std::string_view second_name,
                                 std::size_t limit) {
  if (first == second) {
    return {};
  }
  const auto first_lines = split(first, "\n");
  const auto second_lines = split(second, "\n");
  std::string report;
  std::size_t differing = 0;
  const std::size_t line_count = std::max(first_lines.size(), second_lines.size());
  for (std::size_t line = 0; line < line_count; line++) {
    const auto first_items = line < first_lines.size() ? split(first_lines[line], ", ")
                                                       : std::vector<std::string_view>{};
    const auto second_items = line < second_lines.size() ? split(second_lines[line], ", ")
                                                         : std::vector<std::string_view>{};
    const std::size_t item_count = std::max(first_items.size(), second_items.size());
    for (std::size_t item = 0; item < item_count; item++) {
      const std::string_view a = item < first_items.size() ? first_items[item] : "<none>";
      const std::string_view b = item < second_items.size() ? second_items[item] : "<none>";
      if (a == b) {
        continue;
      }
      // Counting comes before the limit check, so the total covers differences that are not
      // printed.
      if (++differing <= limit) {
        report += "line " + std::to_string(line + 1) + " item " + std::to_string(item + 1) + ": " +
                  std::string(first_name) + " \"" + visible(a) + "\" " + std::string(second_name) +
                  " \"" + visible(b) + "\"\n";
      }
    }
  }
  report += std::to_string(differing) + " differing item(s)\n";
  return report;
}

}  // namespace quarvel::test
