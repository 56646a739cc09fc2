/*
 * Writes a plot to disk: the file extension picks a cairo surface, render_plot draws on it, and
 * cairo's status is checked after each stage. SVG and PDF surfaces are tied to the path from their
 * creation, while a PNG is drawn in memory and written at the end.
 */
#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <filesystem>
#include <stdexcept>

#include "canvas.h"
#include "plot_renderer.h"

namespace quarvel::view {
namespace {

enum class Format { Png, Svg, Pdf };

Format format_of(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // Lower-casing makes "plot.PDF" count as .pdf; the cast to unsigned char is needed because
  // tolower is undefined for negative char values.
  for (char& c : extension) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (extension == ".png") {
    return Format::Png;
  }
  if (extension == ".svg") {
    return Format::Svg;
  }
  if (extension == ".pdf") {
    return Format::Pdf;
  }
  throw PlotFormatError("Cannot tell the image format of '" + path +
                        "'; end the file name in .png, .svg or .pdf.");
}

void check(cairo_status_t status, const std::string& path) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("Writing the plot to '" + path + "' failed (" +
                             cairo_status_to_string(status) +
                             "); check that its folder exists and is writable.");
  }
}

}  // namespace

void check_plot_path(const std::string& path) {
  // Called just for its exception, so a bad name can be rejected before any drawing.
  format_of(path);
}

void write_plot(const std::string& path, const PlotPage& page, const PlotData& data) {
  const Format format = format_of(path);
  Surface surface;
  switch (format) {
    case Format::Png:
      // Image surfaces have whole pixel sizes, so fractions of the page size are cut off.
      surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(page.width),
                                               static_cast<int>(page.height)));
      break;
    case Format::Svg:
      surface.reset(cairo_svg_surface_create(path.c_str(), page.width, page.height));
      break;
    case Format::Pdf:
      surface.reset(cairo_pdf_surface_create(path.c_str(), page.width, page.height));
      break;
  }
  check(cairo_surface_status(surface.get()), path);
  {
    // The inner scope releases the context before the surface is written and finished.
    const Context context(cairo_create(surface.get()));
    render_plot(context.get(), page, data);
    check(cairo_status(context.get()), path);
  }
  if (format == Format::Png) {
    check(cairo_surface_write_to_png(surface.get(), path.c_str()), path);
  }
  // Finishing writes out what an SVG or PDF surface still holds, so the check after it can report
  // late write errors that a destructor could not.
  cairo_surface_finish(surface.get());
  check(cairo_surface_status(surface.get()), path);
}

}  // namespace quarvel::view
