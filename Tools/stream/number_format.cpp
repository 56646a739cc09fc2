#include "number_format.h"

#include <cmath>
#include <cstdio>

namespace quarvel::stream {

std::string format_number(double value, int decimals) {
  // The C library prints NaN as "nan" or "-nan" by its sign, like the firmware's formatter.
  const char* sign = std::signbit(value) ? "-" : "";
  if (std::isnan(value)) {
    return std::string(sign) + "nan";
  }
  if (std::isinf(value)) {
    return std::string(sign) + "inf";
  }
  const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, value);
  return text;
}

}  // namespace quarvel::stream
