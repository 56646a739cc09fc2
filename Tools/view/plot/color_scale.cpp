/*
 * Turns spectrum values into colours by linear interpolation between five evenly spaced stops. fit
 * picks the range from the data, and the call operator then maps each value into it, clamping
 * finite values outside to the end colours.
 */
#include "color_scale.h"

#include <algorithm>
#include <cmath>

namespace quarvel::view {
namespace {

constexpr Color kStops[] = {
    {0.27, 0.00, 0.33}, {0.23, 0.32, 0.55}, {0.13, 0.57, 0.55},
    {0.37, 0.79, 0.38}, {0.99, 0.91, 0.14},
};
constexpr std::size_t kStopCount = std::size(kStops);

}  // namespace

ColorScale ColorScale::fit(const std::vector<WaterfallRow>& rows) {
  std::vector<double> values;
  values.reserve(rows.size() * stream::kBins);
  for (const WaterfallRow& row : rows) {
    std::copy_if(row.values.begin(), row.values.end(), std::back_inserter(values),
                 [](double value) { return std::isfinite(value); });
  }
  if (values.empty()) {
    return {0.0, 1.0};
  }
  // nth_element reorders values in place, which does no harm as each call selects afresh. The
  // index is truncated: 11 values give 0.1 and 9.9, so indices 0 and 9.
  const auto at = [&](double fraction) {
    const auto index =
        static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
    const auto nth = values.begin() + index;
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
  };
  const double low = at(0.01);
  const double high = at(0.99);
  // Equal percentiles get a range one unit wide, so the mapping never divides by zero here.
  return high > low ? ColorScale(low, high) : ColorScale(low - 0.5, low + 0.5);
}

Color ColorScale::operator()(double value) const {
  if (std::isnan(value)) {
    return kNan;
  }
  if (std::isinf(value)) {
    return value < 0 ? kMinusInfinity : kPlusInfinity;
  }
  const double t = std::clamp((value - low_) / (high_ - low_), 0.0, 1.0);
  const double position = t * static_cast<double>(kStopCount - 1);
  // The cap keeps index + 1 inside the table: t = 1 gives position 4, index 3 and f = 1, which is
  // exactly the last stop.
  const auto index = std::min(static_cast<std::size_t>(position), kStopCount - 2);
  const double f = position - static_cast<double>(index);
  const Color& a = kStops[index];
  const Color& b = kStops[index + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

}  // namespace quarvel::view
