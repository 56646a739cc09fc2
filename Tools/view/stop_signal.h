// Ctrl-C and termination requests end a command cleanly: the source stops at its next wait,
// and what was read so far is summed up, written out or plotted.
#ifndef QUARVEL_TOOLS_VIEW_STOP_SIGNAL_H
#define QUARVEL_TOOLS_VIEW_STOP_SIGNAL_H

#include <atomic>

namespace quarvel::view {

// Installs the handlers on first use; the flag turns true on SIGINT or SIGTERM.
std::atomic<bool>& stop_requested();

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_STOP_SIGNAL_H
