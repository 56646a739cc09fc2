// The waterfall's colour scale: dark blue through green to yellow over the range of finite
// values, with colours of their own for minus infinity (a bin without power), plus infinity
// and NaN.
#ifndef QUARVEL_TOOLS_VIEW_PLOT_COLOR_SCALE_H
#define QUARVEL_TOOLS_VIEW_PLOT_COLOR_SCALE_H

#include <vector>

#include "canvas.h"
#include "plot_data.h"

namespace quarvel::view {

class ColorScale {
 public:
  // Spans the 1st to 99th percentile of the finite values, so a few outliers do not flatten
  // everything else into one colour.
  static ColorScale fit(const std::vector<WaterfallRow>& rows);
  ColorScale(double low, double high) : low_(low), high_(high) {}

  Color operator()(double value) const;
  double low() const { return low_; }
  double high() const { return high_; }

  static constexpr Color kMinusInfinity{0.0, 0.0, 0.0};
  static constexpr Color kPlusInfinity{1.0, 1.0, 1.0};
  static constexpr Color kNan{0.95, 0.2, 0.85};

 private:
  double low_;
  double high_;
};

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_PLOT_COLOR_SCALE_H
