// What a plot shows, gathered record by record: the reference spectrum (the latest learning
// record: after the tenth, the ten-frame mean), the latest detection average, every record's
// spectrum for the waterfall, and the score and accuracy of every detection cycle.
#ifndef QUARVEL_TOOLS_VIEW_PLOT_PLOT_DATA_H
#define QUARVEL_TOOLS_VIEW_PLOT_PLOT_DATA_H

#include <cstdint>
#include <optional>
#include <vector>

#include "records.h"

namespace quarvel::view {

struct WaterfallRow {
  bool learning = false;
  stream::Spectrum values{};
};

struct CycleResult {
  std::uint64_t cycle = 0;
  double score = 0.0;
  double accuracy = 0.0;
};

struct PlotData {
  std::optional<stream::LearningRecord> reference;
  std::optional<stream::DetectionRecord> latest_detection;
  std::optional<double> score_ref;
  std::vector<WaterfallRow> rows;
  std::vector<CycleResult> cycles;

  void add(const stream::Record& record);
};

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_PLOT_PLOT_DATA_H
