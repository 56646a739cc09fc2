#include <algorithm>
#include <cmath>
#include <limits>

#include "panels.h"

namespace quarvel::view {
namespace {

constexpr double kLastBin = static_cast<double>(stream::kBins - 1);

std::vector<double> bins() {
  std::vector<double> xs(stream::kBins);
  for (std::size_t bin = 0; bin < xs.size(); ++bin) {
    xs[bin] = static_cast<double>(bin);
  }
  return xs;
}

}  // namespace

AxisSpec bin_axis(const Rect& area) {
  return {Axis(0.0, kLastBin, area.x, area.right()), nice_ticks(0.0, kLastBin, 8), "bin"};
}

void draw_frequency_axis(cairo_t* cr, const Rect& area, double sample_rate, const Style& style) {
  // Bin k of a 256-point transform lies at k * rate / 256.
  const double top = kLastBin * sample_rate / static_cast<double>(stream::kBins);
  draw_top_axis(cr, area,
                {Axis(0.0, top, area.x, area.right()), nice_ticks(0.0, top, 8), "frequency (Hz)"},
                style);
}

void draw_spectrum_panel(cairo_t* cr, const Rect& area, const PlotData& data,
                         std::optional<double> sample_rate, const Style& style) {
  if (!data.reference && !data.latest_detection) {
    draw_placeholder(cr, area, "no learning or detection record yet", style);
    return;
  }
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  const auto widen = [&](const stream::Spectrum& values) {
    for (const double value : values) {
      if (!std::isfinite(value)) {
        continue;
      }
      low = std::min(low, value);
      high = std::max(high, value);
    }
  };
  if (data.reference) {
    widen(data.reference->values);
  }
  if (data.latest_detection) {
    widen(data.latest_detection->values);
  }
  if (!std::isfinite(low)) {
    low = high = 0.0;  // nothing but infinities and NaNs
  }
  const auto [y_low, y_high] = nice_range(low, high, 6);
  const AxisSpec x = bin_axis(area);
  const AxisSpec y{Axis(y_low, y_high, area.bottom(), area.y), nice_ticks(y_low, y_high, 6),
                   "log10 power"};

  set_color(cr, palette::kBand);
  cairo_rectangle(cr, x.axis(static_cast<double>(stream::kBandFirst) - 0.5), area.y,
                  x.axis(static_cast<double>(stream::kBandLast) + 0.5) -
                      x.axis(static_cast<double>(stream::kBandFirst) - 0.5),
                  area.height);
  cairo_fill(cr);
  draw_frame(cr, area, x, y, style);
  if (sample_rate) {
    draw_frequency_axis(cr, area, *sample_rate, style);
  }

  cairo_save(cr);
  cairo_rectangle(cr, area.x, area.y, area.width, area.height);
  cairo_clip(cr);
  const std::vector<double> xs = bins();
  std::vector<LegendEntry> legend;
  if (data.reference) {
    const auto& reference = *data.reference;
    draw_series(cr, x.axis, y.axis, xs, {reference.values.begin(), reference.values.end()},
                palette::kReference, 1.6);
    legend.push_back({reference.number ? "reference (learning record " +
                                             std::to_string(*reference.number) + " of 10)"
                                       : "reference (latest learning record)",
                      palette::kReference});
  }
  if (data.latest_detection) {
    const auto& detection = *data.latest_detection;
    draw_series(cr, x.axis, y.axis, xs, {detection.values.begin(), detection.values.end()},
                palette::kDetection, 1.6);
    legend.push_back(
        {"detection average (cycle " + std::to_string(detection.cycle) + ")", palette::kDetection});
  }
  cairo_restore(cr);
  legend.push_back({"scoring band, bins 50 to 111", {1.0, 0.80, 0.2, 0.6}, LegendEntry::Mark::Box});
  draw_legend(cr, area.right() - style.font * 0.5, area.y + style.font * 0.5, legend, style);
}

}  // namespace quarvel::view
