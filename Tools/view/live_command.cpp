/*
 * Runs a live session: the hub is fed by the stream, read on the calling thread, and by the
 * optional board log on its own thread, while the server answers browsers from it. When the stream
 * ends, the hub is closed but the server keeps running until a stop is requested.
 */
#include <unistd.h>

#include <optional>
#include <thread>

#include "commands.h"
#include "live/board_log.h"
#include "live/line_splitter.h"
#include "live/live_server.h"
#include "live/progress_line.h"
#include "live/web_assets.h"
#include "stop_signal.h"

namespace quarvel::view {

int run_live(const SourceOptions& source, const LiveOptions& live, std::ostream& err) {
  if (web_assets().empty()) {
    err << "quarvel-view: this build has no dashboard because npm was missing when it was "
           "built; install nodejs and npm, then rebuild.\n";
    return kExitInvalid;
  }
  std::atomic<bool>& stop = stop_requested();
  LiveHub hub(source.source == "-" ? "standard input" : source.source, live.sample_rate);
  // The log follower and the server both use the hub, so they are declared after it and destroyed
  // before it.
  std::optional<BoardLog> board_log;
  if (!live.board_log.empty()) {
    board_log.emplace(live.board_log, hub);
  }
  std::optional<LiveServer> server;
  try {
    server.emplace(hub, live.port);
  } catch (const std::runtime_error& e) {
    err << "quarvel-view: " << e.what() << '\n';
    return kExitIoFailure;
  }
  err << "quarvel-view: dashboard on http://127.0.0.1:" << server->port() << "/ (Ctrl-C to stop)\n"
      << std::flush;

  ProgressLine progress(err, isatty(STDERR_FILENO) != 0);
  LineSplitter lines;
  const LineSplitter::Sink show_line = [&hub](const TextLine& line) { hub.publish_line(line); };
  const auto summary = read_stream(
      source,
      [&](const stream::StreamEvent& event, const stream::Phase& phase) {
        hub.publish(event, phase);
        progress.update(event, phase);
      },
      stop, [&](std::string_view bytes) { lines.feed(bytes, show_line); });
  // Publishes an unfinished last line before close() marks the stream as ended.
  lines.finish(show_line);
  progress.finish();
  hub.close(summary);
  err << "quarvel-view: " << summary.describe() << '\n';
  // The dashboard stays up with the whole run until Ctrl-C.
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The result depends on the stream's summary, not on how the dashboard was stopped.
  return exit_status(summary);
}

}  // namespace quarvel::view
