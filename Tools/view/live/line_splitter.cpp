/*
 * Collects bytes in line_ across calls to feed(), so a line may span several chunks.
 */
#include "line_splitter.h"

namespace quarvel::view {

void LineSplitter::feed(std::string_view bytes, const Sink& sink) {
  for (const char byte : bytes) {
    line_.push_back(byte);
    // If an LF follows 4096 bytes without one, it comes out as an empty line of length 1.
    if (byte == '\n' || line_.size() == kMaxLength) {
      emit(sink);
    }
  }
}

void LineSplitter::finish(const Sink& sink) {
  if (!line_.empty()) {
    emit(sink);
  }
}

void LineSplitter::emit(const Sink& sink) {
  // Braced initialisers run left to right, so the size is read before the text is moved out.
  TextLine line{offset_, line_.size(), std::move(line_)};
  line_.clear();
  offset_ += line.length;
  if (!line.text.empty() && line.text.back() == '\n') {
    line.text.pop_back();
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
    }
  }
  sink(line);
}

}  // namespace quarvel::view
