// The report-stream reader on arbitrary bytes. The first byte chooses how the reader starts (bit 0:
// at the beginning or joined mid-stream) and the size of the pieces the rest is fed in (1 to 128
// bytes); the rest is the stream. Fed whole and fed in pieces, the reader must say the same
// things: records, violations, truncation and phase are delivered independently of how the bytes
// arrive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "finding.h"
#include "stream_parser.h"

namespace {

using quarvel::fuzz::require;
using quarvel::stream::Record;
using quarvel::stream::StreamEvent;
using quarvel::stream::StreamParser;
using quarvel::stream::Violation;

// Everything the reader said about `bytes`, one line per event, fed `piece` bytes at a time.
std::string transcript(StreamParser::Start start, std::string_view bytes, std::size_t piece) {
  StreamParser parser(start);
  std::string said;
  std::uint64_t last_ordinal = 0;
  std::size_t fed = 0;  // bytes handed to the reader so far
  const auto note = [&](const StreamEvent& event) {
    if (const auto* record = std::get_if<Record>(&event)) {
      const auto& position = quarvel::stream::position_of(*record);
      require(position.offset + position.length <= fed, "a record lies within the bytes fed");
      require(position.ordinal > last_ordinal, "record ordinals increase");
      last_ordinal = position.ordinal;
      said += std::string(quarvel::stream::kind_name(quarvel::stream::kind_of(*record))) + " " +
              std::to_string(position.offset) + "+" + std::to_string(position.length) + " #" +
              std::to_string(position.ordinal) + "\n";
    } else {
      said += std::get<Violation>(event).describe() + "\n";
    }
  };
  while (fed < bytes.size()) {
    const std::string_view next = bytes.substr(fed, piece);
    fed += next.size();
    parser.feed(next, note);
  }
  require(parser.bytes_read() == bytes.size(), "the reader counts every byte");
  if (const auto truncation = parser.finish()) {
    said += truncation->describe() + "\n";
  }
  return said + parser.phase().describe();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto start =
      (data[0] & 1U) != 0 ? StreamParser::Start::MidStream : StreamParser::Start::AtBeginning;
  const std::size_t piece = (data[0] >> 1U) + 1U;
  const std::string_view bytes = quarvel::fuzz::as_text(data + 1, size - 1);
  require(transcript(start, bytes, bytes.size() + 1) == transcript(start, bytes, piece),
          "the stream is read the same fed whole or in pieces");
  return 0;
}
