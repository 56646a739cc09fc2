// Cuts bytes into lines as they arrive, each with the offset of its first byte and the bytes it
// took: a line ends at LF (its CR LF or LF is left out of the text), or after kMaxLength bytes,
// so that bytes without a line end cannot make one line grow without bound.
#ifndef QUARVEL_TOOLS_VIEW_LIVE_LINE_SPLITTER_H
#define QUARVEL_TOOLS_VIEW_LIVE_LINE_SPLITTER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quarvel::view {

struct TextLine {
  std::uint64_t offset = 0;  // of its first byte in everything fed
  std::uint64_t length = 0;  // bytes, the line end included
  std::string text;
};

class LineSplitter {
 public:
  // A value line of the report stream is 1537 bytes.
  static constexpr std::size_t kMaxLength = 4096;
  using Sink = std::function<void(const TextLine&)>;

  // Hands each line that ends within `bytes` to the sink.
  void feed(std::string_view bytes, const Sink& sink);
  // The end of the input: the unfinished last line, if any, goes to the sink.
  void finish(const Sink& sink);

 private:
  void emit(const Sink& sink);

  std::uint64_t offset_ = 0;  // of the line being collected
  std::string line_;          // its bytes so far
};

}  // namespace quarvel::view

#endif  // QUARVEL_TOOLS_VIEW_LIVE_LINE_SPLITTER_H
