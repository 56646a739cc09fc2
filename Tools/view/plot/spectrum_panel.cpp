#include <algorithm>
#include <cmath>
#include <limits>

#include "panels.h"

namespace quarvel::view {
namespace {

std::vector<double> bin_numbers(stream::BinRange range) {
  std::vector<double> xs(stream::shown_bins(range));
  for (std::size_t bin = 0; bin < xs.size(); ++bin) {
    xs[bin] = static_cast<double>(bin);
  }
  return xs;
}

constexpr double kNyquist = static_cast<double>(stream::kNyquistBin);

}  // namespace

AxisSpec bin_axis(const Rect& area, stream::BinRange bins) {
  const double last = static_cast<double>(stream::shown_bins(bins) - 1);
  return {Axis(0.0, last, area.x, area.right()), nice_ticks(0.0, last, 8),
          bins == stream::BinRange::OneSided ? "bin" : "bin (129 to 255: the mirror of 127 to 1)"};
}

std::vector<AxisSpec> frequency_axes(const Rect& area, double sample_rate, stream::BinRange bins) {
  // Bin k of a 256-point transform lies at k * rate / 256; bin 128 at half the rate.
  const double half = sample_rate / 2.0;
  const AxisSpec x = bin_axis(area, bins);
  if (bins == stream::BinRange::OneSided) {
    return {{Axis(0.0, half, area.x, area.right()), nice_ticks(0.0, half, 8), "frequency (Hz)"}};
  }
  // Bin 256 - k mirrors bin k: over the mirrored half the frequency falls from half the rate.
  const double nyquist_x = x.axis(kNyquist);
  const double last_bin = static_cast<double>(stream::kBins - 1);
  const double last_hz = (static_cast<double>(stream::kBins) - last_bin) * half / kNyquist;
  std::vector<double> mirrored;
  for (const double hz : nice_ticks(0.0, half, 4)) {
    if (hz >= last_hz && hz < half) {
      mirrored.push_back(hz);
    }
  }
  return {{Axis(0.0, half, area.x, nyquist_x), nice_ticks(0.0, half, 4), "frequency (Hz)"},
          {Axis(half, last_hz, nyquist_x, area.right()), mirrored, "mirrored (Hz)"}};
}

void draw_frequency_axis(cairo_t* cr, const Rect& area, double sample_rate, stream::BinRange bins,
                         const Style& style) {
  for (const AxisSpec& axis : frequency_axes(area, sample_rate, bins)) {
    const double left = axis.axis(axis.axis.low());
    const double right = axis.axis(axis.axis.high());
    draw_top_axis(cr, {left, area.y, right - left, area.height}, axis, style);
  }
}

void draw_mirror_shade(cairo_t* cr, const Rect& area, const AxisSpec& x, stream::BinRange bins,
                       const Style& style) {
  if (bins == stream::BinRange::OneSided) {
    return;
  }
  const double left = x.axis(kNyquist + 0.5);
  set_color(cr, palette::kMirror);
  cairo_rectangle(cr, left, area.y, area.right() - left, area.height);
  cairo_fill(cr);
  draw_text(cr, (left + area.right()) / 2, area.bottom() - style.font * 0.6,
            "mirror of bins 127 to 1", style.font * 0.9, Align::Center, palette::kText);
}

void draw_spectrum_panel(cairo_t* cr, const Rect& area, const PlotData& data,
                         std::optional<double> sample_rate, stream::BinRange bins,
                         const Style& style) {
  if (!data.reference && !data.latest_detection) {
    draw_placeholder(cr, area, "no learning or detection record yet", style);
    return;
  }
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  const std::size_t count = stream::shown_bins(bins);
  const auto widen = [&](const stream::Spectrum& values) {
    for (std::size_t bin = 0; bin < count; ++bin) {
      const double value = values[bin];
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
  const AxisSpec x = bin_axis(area, bins);
  const AxisSpec y{Axis(y_low, y_high, area.bottom(), area.y), nice_ticks(y_low, y_high, 6),
                   "log10 power"};

  set_color(cr, palette::kBand);
  cairo_rectangle(cr, x.axis(static_cast<double>(stream::kBandFirst) - 0.5), area.y,
                  x.axis(static_cast<double>(stream::kBandLast) + 0.5) -
                      x.axis(static_cast<double>(stream::kBandFirst) - 0.5),
                  area.height);
  cairo_fill(cr);
  draw_mirror_shade(cr, area, x, bins, style);
  draw_frame(cr, area, x, y, style);
  if (sample_rate) {
    draw_frequency_axis(cr, area, *sample_rate, bins, style);
  }

  cairo_save(cr);
  cairo_rectangle(cr, area.x, area.y, area.width, area.height);
  cairo_clip(cr);
  const std::vector<double> xs = bin_numbers(bins);
  const auto shown = [count](const stream::Spectrum& values) {
    return std::vector<double>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
  };
  std::vector<LegendEntry> legend;
  if (data.reference) {
    const auto& reference = *data.reference;
    draw_series(cr, x.axis, y.axis, xs, shown(reference.values), palette::kReference, 1.6);
    legend.push_back({reference.number ? "reference (learning record " +
                                             std::to_string(*reference.number) + " of 10)"
                                       : "reference (latest learning record)",
                      palette::kReference});
  }
  if (data.latest_detection) {
    const auto& detection = *data.latest_detection;
    draw_series(cr, x.axis, y.axis, xs, shown(detection.values), palette::kDetection, 1.6);
    legend.push_back(
        {"detection average (cycle " + std::to_string(detection.cycle) + ")", palette::kDetection});
  }
  cairo_restore(cr);
  legend.push_back({"scoring band, bins 50 to 111", {1.0, 0.80, 0.2, 0.6}, LegendEntry::Mark::Box});
  draw_legend(cr, area.right() - style.font * 0.5, area.y + style.font * 0.5, legend, style);
}

}  // namespace quarvel::view
