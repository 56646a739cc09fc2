// Drawing helpers over cairo: owned surfaces and contexts, colours, text, and linear axes with
// round tick values.
#ifndef QUARVEL_TOOLS_VIEW_PLOT_CANVAS_H
#define QUARVEL_TOOLS_VIEW_PLOT_CANVAS_H

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

namespace quarvel::view {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

struct Color {
  double r, g, b, a = 1.0;
};

struct Rect {
  double x, y, width, height;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
};

void set_color(cairo_t* cr, const Color& color);

enum class Align { Left, Center, Right };
// Draws text with its baseline at y; returns its width.
double draw_text(cairo_t* cr, double x, double y, const std::string& text, double size,
                 Align align = Align::Left, const Color& color = {0.1, 0.1, 0.1});
// Text turned a quarter left, centred on (x, y): a vertical axis title.
void draw_vertical_text(cairo_t* cr, double x, double y, const std::string& text, double size,
                        const Color& color = {0.1, 0.1, 0.1});

// A linear map from data values to device coordinates.
class Axis {
 public:
  Axis(double low, double high, double from, double to)
      : low_(low), high_(high), from_(from), to_(to) {}
  double operator()(double value) const {
    return from_ + (value - low_) / (high_ - low_) * (to_ - from_);
  }
  double low() const { return low_; }
  double high() const { return high_; }

 private:
  double low_, high_, from_, to_;
};

// Round values (1, 2 or 5 times a power of ten apart) from low to high, about `count` of them.
std::vector<double> nice_ticks(double low, double high, int count);
// The range widened outward to round values; a range of zero width is widened around it.
std::pair<double, double> nice_range(double low, double high, int count);
// Tick text with as many decimals as the step needs.
std::string tick_label(double value, double step);

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_PLOT_CANVAS_H
