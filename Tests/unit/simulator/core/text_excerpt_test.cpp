// Bad input as messages quote it: escaped, and short whatever its length.
#include "core/text_excerpt.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel::sim {
namespace {

TEST(TextExcerpt, EscapesWhatAMessageCouldNotShow) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", "''"},
      {"60Hz:x", "'60Hz:x'"},
      {"\xEF\xBB\xBFx,y,z", "'\\xEF\\xBB\\xBFx,y,z'"},  // a UTF-8 byte-order mark
      {"1,2,3\r", "'1,2,3\\r'"},
      {std::string("a\0b", 3), "'a\\0b'"},
      {"a\tb\nc\\d\x7F", "'a\\tb\\nc\\\\d\\x7F'"},
      {std::string(kExcerptBytes, 'a'), "'" + std::string(kExcerptBytes, 'a') + "'"},
      {std::string(100'000'000, 'a'), "'" + std::string(kExcerptBytes, 'a') + "'..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(excerpt(c.text), c.shown);
  }
}

TEST(TextExcerpt, NamesAreQuotedWholeAndEscaped) {
  const std::string path = "/data/" + std::string(200, 'r') + "/run\r.csv";
  EXPECT_EQ(quoted_name(path), "'/data/" + std::string(200, 'r') + "/run\\r.csv'");
}

}  // namespace
}  // namespace quarvel::sim
