/*
 * Draws text through cairo and picks round numbers for axes. nice_range and nice_ticks both take
 * their step from nice_step, so axis ends and ticks fall on whole multiples of 1, 2 or 5 times a
 * power of ten. The text helpers leave the font and colour they set on the context, except the
 * vertical one, which restores it.
 */
#include "canvas.h"

#include <cmath>
#include <cstdio>

namespace quarvel::view {
namespace {

// Needs high > low, because the logarithm of a zero width gives no usable step; both callers see
// to that first. For 0 to 97 with count 5, raw is 19.4 and power 10, so factor 2 fits and the step
// is 20.
double nice_step(double low, double high, int count) {
  const double raw = (high - low) / std::max(count, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (raw <= factor * power) {
      return factor * power;
    }
  }
  return 10.0 * power;
}

}  // namespace

void set_color(cairo_t* cr, const Color& color) {
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
}

double draw_text(cairo_t* cr, double x, double y, const std::string& text, double size, Align align,
                 const Color& color) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  const double width = extents.x_advance;
  const double start = align == Align::Left     ? x
                       : align == Align::Center ? x - width / 2
                                                : x - width;
  set_color(cr, color);
  cairo_move_to(cr, start, y);
  cairo_show_text(cr, text.c_str());
  return width;
}

void draw_vertical_text(cairo_t* cr, double x, double y, const std::string& text, double size,
                        const Color& color) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, -M_PI / 2);
  draw_text(cr, 0, 0, text, size, Align::Center, color);
  cairo_restore(cr);
}

std::vector<double> nice_ticks(double low, double high, int count) {
  std::vector<double> ticks;
  if (!(high > low)) {
    return ticks;
  }
  const double step = nice_step(low, high, count);
  // Counting whole multiples keeps rounding errors from adding up, and the 1e-9 keeps an end tick
  // whose quotient lands just off an integer.
  const auto first = static_cast<long long>(std::ceil(low / step - 1e-9));
  const auto last = static_cast<long long>(std::floor(high / step + 1e-9));
  for (long long k = first; k <= last; ++k) {
    ticks.push_back(static_cast<double>(k) * step);
  }
  return ticks;
}

std::pair<double, double> nice_range(double low, double high, int count) {
  if (!(high > low)) {
    // Equal bounds of 50 become 45 to 55; the minimum of 1.0 turns 0 into -1 to 1.
    const double half = std::max(std::abs(low) * 0.1, 1.0);
    low -= half;
    high += half;
  }
  const double step = nice_step(low, high, count);
  return {std::floor(low / step) * step, std::ceil(high / step) * step};
}

std::string tick_label(double value, double step) {
  // A step of 0.05 gives 1.301 and so two decimals.
  const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace quarvel::view
