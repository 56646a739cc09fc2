#include "board/traces.h"

#include "core/exception_state.h"

#include <cstdio>

namespace quarvel::sim {

std::string trace_stamp(Picoseconds at) {
  const Picoseconds micros = at / kPicosPerMicro;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(micros / 1000),
                static_cast<unsigned long long>(micros % 1000));
  return text;
}

std::string exception_trace_text(const ExceptionEvent& event) {
  const char* kind = event.kind == ExceptionEvent::Kind::Entry ? "entry " : "return ";
  return kind + std::to_string(event.number) + " " + exception_name(event.number);
}

void LineTrace::line(Picoseconds at, std::string_view text) {
  out_ << trace_stamp(at) << ' ' << text << '\n';
}

}  // namespace quarvel::sim
