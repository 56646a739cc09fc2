#include <algorithm>
#include <cmath>
#include <cstdint>

#include "color_scale.h"
#include "panels.h"

namespace quarvel::view {
namespace {

std::uint32_t pixel(Color color) {
  const auto channel = [](double value) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
  };
  return 0xFF000000U | channel(color.r) << 16 | channel(color.g) << 8 | channel(color.b);
}

// One image row per record, or per group of records when there are more than pixel rows.
Surface waterfall_image(const std::vector<WaterfallRow>& rows, const ColorScale& scale,
                        int image_rows, std::size_t columns) {
  Surface image(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(columns), image_rows));
  cairo_surface_flush(image.get());
  unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  for (int r = 0; r < image_rows; ++r) {
    const std::size_t record =
        static_cast<std::size_t>(r) * rows.size() / static_cast<std::size_t>(image_rows);
    auto* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(r) * stride);
    for (std::size_t bin = 0; bin < columns; ++bin) {
      line[bin] = pixel(scale(rows[record].values[bin]));
    }
  }
  cairo_surface_mark_dirty(image.get());
  return image;
}

void draw_color_bar(cairo_t* cr, const Rect& area, const ColorScale& scale, const Style& style) {
  const Rect bar{area.right() + style.font * 1.2, area.y, style.font * 1.1, area.height * 0.62};
  constexpr int kSteps = 64;
  for (int i = 0; i < kSteps; ++i) {
    const double t = (i + 0.5) / kSteps;
    set_color(cr, scale(scale.high() - t * (scale.high() - scale.low())));
    cairo_rectangle(cr, bar.x, bar.y + bar.height * i / kSteps, bar.width,
                    bar.height / kSteps + 0.5);
    cairo_fill(cr);
  }
  const AxisSpec values{Axis(scale.low(), scale.high(), bar.bottom(), bar.y),
                        nice_ticks(scale.low(), scale.high(), 4), "log10 power"};
  draw_right_axis(cr, bar, values, palette::kText, style);
  // Swatches for the values the scale cannot show.
  double y = bar.bottom() + style.font * 1.2;
  const std::pair<const char*, Color> specials[] = {{"-inf", ColorScale::kMinusInfinity},
                                                    {"inf", ColorScale::kPlusInfinity},
                                                    {"nan", ColorScale::kNan}};
  for (const auto& [label, color] : specials) {
    set_color(cr, color);
    cairo_rectangle(cr, bar.x, y, bar.width, style.font * 0.9);
    cairo_fill_preserve(cr);
    set_color(cr, {0.5, 0.5, 0.5});
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
    draw_text(cr, bar.right() + style.font * 0.5, y + style.font * 0.8, label, style.font * 0.85);
    y += style.font * 1.3;
  }
}

}  // namespace

void draw_waterfall_panel(cairo_t* cr, const Rect& area, const PlotData& data,
                          stream::BinRange bins, const Style& style) {
  if (data.rows.empty()) {
    draw_placeholder(cr, area, "no spectrum yet", style);
    return;
  }
  const ColorScale scale = ColorScale::fit(data.rows);
  const auto pixel_rows = static_cast<std::size_t>(std::max(area.height, 1.0));
  const int image_rows = static_cast<int>(std::min(data.rows.size(), pixel_rows));
  const std::size_t columns = stream::shown_bins(bins);
  const Surface image = waterfall_image(data.rows, scale, image_rows, columns);

  cairo_save(cr);
  cairo_translate(cr, area.x, area.y);
  cairo_scale(cr, area.width / static_cast<double>(columns), area.height / image_rows);
  cairo_set_source_surface(cr, image.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);

  const double count = static_cast<double>(data.rows.size());
  const AxisSpec x = bin_axis(area, bins);
  // Record r (from 1) covers [r - 1, r) of the axis, oldest at the top.
  const AxisSpec y{Axis(0.0, count, area.y, area.bottom()), nice_ticks(0.0, count, 5),
                   "spectrum (oldest at top)"};
  draw_mirror_shade(cr, area, x, bins, style);
  draw_frame(cr, area, x, y, style, false);

  const auto first_detection = std::find_if(data.rows.begin(), data.rows.end(),
                                            [](const WaterfallRow& row) { return !row.learning; });
  if (first_detection != data.rows.begin() && first_detection != data.rows.end()) {
    const double boundary = y.axis(static_cast<double>(first_detection - data.rows.begin()));
    cairo_save(cr);
    set_color(cr, {1, 1, 1});
    cairo_set_line_width(cr, 1.5);
    const double pattern[] = {6.0, 4.0};
    cairo_set_dash(cr, pattern, 2, 0);
    cairo_move_to(cr, area.x, boundary);
    cairo_line_to(cr, area.right(), boundary);
    cairo_stroke(cr);
    cairo_restore(cr);
    draw_text(cr, area.x + style.font * 0.5, boundary - style.font * 0.4, "learning",
              style.font * 0.9, Align::Left, {1, 1, 1});
    draw_text(cr, area.x + style.font * 0.5, boundary + style.font * 1.1, "detection",
              style.font * 0.9, Align::Left, {1, 1, 1});
  }
  draw_color_bar(cr, area, scale, style);
}

}  // namespace quarvel::view
