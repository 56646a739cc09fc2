// The dashboard's page, script and style sheet, bundled at build time and compiled in, so that
// nothing is loaded from the network when it runs.
#ifndef QUARVEL_TOOLS_VIEW_LIVE_WEB_ASSETS_H
#define QUARVEL_TOOLS_VIEW_LIVE_WEB_ASSETS_H

#include <span>
#include <string_view>

namespace quarvel::view {

struct WebAsset {
  std::string_view path;  // "/", "/app.js", ...
  std::string_view content_type;
  std::string_view body;
};

// Empty when the program was built without npm, and so without the dashboard.
std::span<const WebAsset> web_assets();

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_LIVE_WEB_ASSETS_H
