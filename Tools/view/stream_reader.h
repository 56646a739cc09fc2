// Reads a source to its end (or until stopped) through the stream parser, handing each record
// and violation to a callback as soon as it is parsed, and, if asked, the bytes as they came.
#ifndef QUARVEL_TOOLS_VIEW_STREAM_READER_H
#define QUARVEL_TOOLS_VIEW_STREAM_READER_H

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "byte_source.h"
#include "stream_summary.h"

namespace quarvel::view {

struct SourceOptions {
  std::string source;
  bool follow = false;
  bool mid_stream = false;  // also implied by a terminal device
};

// The source is no report stream at all (a firmware image given by mistake).
class NotAStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Called with each event and the phase right after it.
using EventHandler = std::function<void(const stream::StreamEvent&, const stream::Phase&)>;
// Called with each block of bytes read, after the events it completed.
using BytesHandler = std::function<void(std::string_view)>;

// Returns the totals of the whole stream. Throws SourceError when the source fails, and
// NotAStreamError, before any event, when it starts as an ELF file does.
stream::StreamSummary read_stream(const SourceOptions& options, const EventHandler& handler,
                                  const std::atomic<bool>& stop,
                                  const BytesHandler& bytes_handler = {});

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_STREAM_READER_H
