#include "stream_reader.h"

#include <array>
#include <string_view>

namespace quarvel::view {
namespace {

constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";

}  // namespace

stream::StreamSummary read_stream(const SourceOptions& options, const EventHandler& handler,
                                  const std::atomic<bool>& stop,
                                  const BytesHandler& bytes_handler) {
  ByteSource source(options.source, options.follow);
  const bool joined = options.mid_stream || source.is_terminal();
  stream::StreamParser parser(joined ? stream::StreamParser::Start::MidStream
                                     : stream::StreamParser::Start::AtBeginning);
  stream::StreamSummary summary;
  std::array<char, 16384> buffer{};
  const stream::EventSink sink = [&](const stream::StreamEvent& event) {
    summary.add(event);
    handler(event, parser.phase());
  };
  while (const std::size_t count = source.read(buffer, stop)) {
    const std::string_view bytes(buffer.data(), count);
    if (parser.bytes_read() == 0 && bytes.substr(0, kElfMagic.size()) == kElfMagic) {
      throw NotAStreamError("'" + options.source +
                            "' is an ELF file (a firmware image), not a report stream; capture "
                            "the stream with quarvel-board IMAGE --uart FILE, then give FILE");
    }
    parser.feed(bytes, sink);
    if (bytes_handler) {
      bytes_handler(bytes);
    }
  }
  auto truncation = parser.finish();
  summary.close(parser.phase(), parser.bytes_read(), std::move(truncation));
  return summary;
}

}  // namespace quarvel::view
