/*
 * Draws the pieces panels are built from: frames, extra axes, series, level lines, legends and
 * placeholders. Each axis function walks its ticks, maps them to device positions through the Axis
 * in its AxisSpec, and places text at offsets scaled from the style's font. All of them draw on
 * the caller's context and leave colour and line width changed, so each sets what it needs first.
 * Nothing here clips, so a caller whose data may leave the area has to set a clip itself.
 */
#include "panel_parts.h"

#include <algorithm>
#include <cmath>

namespace quarvel::view {
namespace {

// Relies on evenly spaced ticks, as nice_ticks makes them. With fewer than two there is no spacing
// to measure, and 1.0 makes tick_label print no decimals.
double tick_step(const std::vector<double>& ticks) {
  return ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
}

// The pattern stays on the context until it is replaced or restored, so callers wrap this in
// cairo_save and cairo_restore.
void dash(cairo_t* cr, double length) {
  const double pattern[] = {length, length * 0.6};
  cairo_set_dash(cr, pattern, 2, 0);
}

}  // namespace

void draw_frame(cairo_t* cr, const Rect& area, const AxisSpec& x, const AxisSpec& y,
                const Style& style, bool grid) {
  const double tick = style.font * 0.4;
  cairo_set_line_width(cr, 1.0);
  if (grid) {
    set_color(cr, palette::kGrid);
    for (const double value : x.ticks) {
      cairo_move_to(cr, x.axis(value), area.y);
      cairo_line_to(cr, x.axis(value), area.bottom());
    }
    for (const double value : y.ticks) {
      cairo_move_to(cr, area.x, y.axis(value));
      cairo_line_to(cr, area.right(), y.axis(value));
    }
    // One stroke paints the whole grid and also empties the path, so the frame below starts afresh
    // in its own colour and covers the grid lines at the edges.
    cairo_stroke(cr);
  }

  set_color(cr, palette::kText);
  cairo_rectangle(cr, area.x, area.y, area.width, area.height);
  cairo_stroke(cr);
  for (const double value : x.ticks) {
    cairo_move_to(cr, x.axis(value), area.bottom());
    cairo_line_to(cr, x.axis(value), area.bottom() + tick);
    // Stroked before the label is drawn, because draw_text moves the current point and sets its
    // own colour.
    cairo_stroke(cr);
    draw_text(cr, x.axis(value), area.bottom() + tick + style.font * 1.1,
              tick_label(value, tick_step(x.ticks)), style.font * 0.9, Align::Center);
  }
  double widest = 0.0;
  for (const double value : y.ticks) {
    cairo_move_to(cr, area.x - tick, y.axis(value));
    cairo_line_to(cr, area.x, y.axis(value));
    cairo_stroke(cr);
    // The widest label decides how far out the axis title goes, so long numbers do not run into
    // it.
    widest = std::max(
        widest, draw_text(cr, area.x - tick * 1.8, y.axis(value) + style.font * 0.32,
                          tick_label(value, tick_step(y.ticks)), style.font * 0.9, Align::Right));
  }
  draw_text(cr, area.x + area.width / 2, area.bottom() + style.font * 2.6, x.title, style.font,
            Align::Center);
  // With font 12, tick is 4.8; labels up to 30 wide put the title's baseline 12 + 30 + 7.2 = 49.2
  // left of the area.
  draw_vertical_text(cr, area.x - tick * 2.5 - widest - style.font * 0.6, area.y + area.height / 2,
                     y.title, style.font);
}

void draw_right_axis(cairo_t* cr, const Rect& area, const AxisSpec& y, const Color& color,
                     const Style& style) {
  const double tick = style.font * 0.4;
  cairo_set_line_width(cr, 1.0);
  set_color(cr, color);
  double widest = 0.0;
  for (const double value : y.ticks) {
    cairo_move_to(cr, area.right(), y.axis(value));
    cairo_line_to(cr, area.right() + tick, y.axis(value));
    cairo_stroke(cr);
    // Passing color on matters beyond the label: draw_text leaves its colour set, and the next
    // tick mark is stroked with it.
    widest =
        std::max(widest, draw_text(cr, area.right() + tick * 1.8, y.axis(value) + style.font * 0.32,
                                   tick_label(value, tick_step(y.ticks)), style.font * 0.9,
                                   Align::Left, color));
  }
  draw_vertical_text(cr, area.right() + tick * 2.5 + widest + style.font * 0.8,
                     area.y + area.height / 2, y.title, style.font, color);
}

void draw_top_axis(cairo_t* cr, const Rect& area, const AxisSpec& x, const Style& style) {
  const double tick = style.font * 0.4;
  cairo_set_line_width(cr, 1.0);
  set_color(cr, palette::kText);
  for (const double value : x.ticks) {
    cairo_move_to(cr, x.axis(value), area.y);
    cairo_line_to(cr, x.axis(value), area.y - tick);
    cairo_stroke(cr);
    draw_text(cr, x.axis(value), area.y - tick * 1.8, tick_label(value, tick_step(x.ticks)),
              style.font * 0.9, Align::Center);
  }
  // The title sits 1.3 font sizes above the baseline of the tick labels, which clears their single
  // line.
  draw_text(cr, area.x + area.width / 2, area.y - tick * 1.8 - style.font * 1.3, x.title,
            style.font, Align::Center);
}

void draw_series(cairo_t* cr, const Axis& x, const Axis& y, const std::vector<double>& xs,
                 const std::vector<double>& ys, const Color& color, double width, bool dots) {
  set_color(cr, color);
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // True while the previous point was drawable. A non-finite y clears it, so the next finite point
  // starts a new subpath and the gap stays open: with ys 1, 2, NaN, 4, 5 the line runs through the
  // first two points and again through the last two.
  bool drawing = false;
  // Stops at the shorter vector, so lengths that differ cause no read past the end.
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    if (!std::isfinite(ys[i])) {
      drawing = false;
      continue;
    }
    if (drawing) {
      cairo_line_to(cr, x(xs[i]), y(ys[i]));
    } else {
      cairo_move_to(cr, x(xs[i]), y(ys[i]));
      drawing = true;
    }
  }
  cairo_stroke(cr);
  if (!dots) {
    return;
  }
  // Dots also show a finite point with gaps on both sides, for which the line pass has only a move
  // and no segment.
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    if (!std::isfinite(ys[i])) {
      continue;
    }
    // Without a new subpath, cairo_arc would join each circle to the previous one with a straight
    // line, which would spoil the fill.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x(xs[i]), y(ys[i]), width * 1.4, 0, 2 * M_PI);
  }
  cairo_fill(cr);
}

void draw_level(cairo_t* cr, const Rect& area, const Axis& y, double value, const Color& color) {
  // Saving the state keeps the dash pattern from reaching whatever the caller strokes next.
  cairo_save(cr);
  set_color(cr, color);
  cairo_set_line_width(cr, 1.2);
  dash(cr, 6.0);
  cairo_move_to(cr, area.x, y(value));
  cairo_line_to(cr, area.right(), y(value));
  cairo_stroke(cr);
  cairo_restore(cr);
}

void draw_legend(cairo_t* cr, double right, double top, const std::vector<LegendEntry>& entries,
                 const Style& style) {
  const double size = style.font * 0.9;
  const double line = size * 1.5;
  const double mark = size * 2.0;
  const double pad = size * 0.6;
  // Must match the face and size that draw_text uses for the entries below, or the measured width
  // would not fit the drawn labels.
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  double widest = 0.0;
  for (const LegendEntry& entry : entries) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, entry.label.c_str(), &extents);
    widest = std::max(widest, extents.x_advance);
  }
  const double width = pad * 3 + mark + widest;
  const double height = pad * 2 + line * static_cast<double>(entries.size());
  const double left = right - width;
  cairo_rectangle(cr, left, top, width, height);
  set_color(cr, {1, 1, 1, 0.9});
  // Keeps the rectangle as the current path so that the border stroke below can use it again.
  cairo_fill_preserve(cr);
  set_color(cr, {0.6, 0.6, 0.6});
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  // y is the middle of the entry's row; marks are centred on it, and the label's baseline goes a
  // little below.
  double y = top + pad + line * 0.5;
  for (const LegendEntry& entry : entries) {
    // Restored per entry so that a dashed mark does not make the following line marks dashed.
    cairo_save(cr);
    set_color(cr, entry.color);
    if (entry.mark == LegendEntry::Mark::Box) {
      cairo_rectangle(cr, left + pad, y - size * 0.45, mark, size * 0.9);
      cairo_fill(cr);
    } else {
      cairo_set_line_width(cr, 2.0);
      if (entry.mark == LegendEntry::Mark::Dashed) {
        dash(cr, mark / 5);
      }
      cairo_move_to(cr, left + pad, y);
      cairo_line_to(cr, left + pad + mark, y);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
    draw_text(cr, left + pad * 2 + mark, y + size * 0.35, entry.label, size);
    y += line;
  }
}

void draw_placeholder(cairo_t* cr, const Rect& area, const std::string& text, const Style& style) {
  set_color(cr, {0.6, 0.6, 0.6});
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, area.x, area.y, area.width, area.height);
  cairo_stroke(cr);
  draw_text(cr, area.x + area.width / 2, area.y + area.height / 2, text, style.font * 1.1,
            Align::Center, {0.45, 0.45, 0.45});
}

}  // namespace quarvel::view
