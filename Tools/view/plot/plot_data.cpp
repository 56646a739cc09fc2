/*
 * Folds records, one add call each and in order of arrival, into the state a plot is drawn from.
 * Learning and detection records both append a waterfall row, while reference, latest_detection
 * and score_ref keep just the newest value.
 */
#include "plot_data.h"

namespace quarvel::view {

void PlotData::add(const stream::Record& record) {
  if (const auto* learning = std::get_if<stream::LearningRecord>(&record)) {
    reference = *learning;
    rows.push_back({true, learning->values});
  } else if (const auto* detection = std::get_if<stream::DetectionRecord>(&record)) {
    latest_detection = *detection;
    rows.push_back({false, detection->values});
    // Cycles are appended as they come, without sorting or merging repeated numbers.
    cycles.push_back({detection->cycle, detection->score, detection->accuracy});
  } else if (const auto* line = std::get_if<stream::ReferenceLine>(&record)) {
    score_ref = line->score_ref;
  } else if (std::holds_alternative<stream::Greeting>(record)) {
    *this = PlotData{};  // the board restarted: the plot shows its latest run
  }
}

}  // namespace quarvel::view
