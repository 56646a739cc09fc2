/*
 * Builds quoted, escaped text for messages: both public functions go through one escaping loop,
 * and excerpt() shortens its input first.
 */
#include "core/text_excerpt.h"

#include <cstdio>

namespace quarvel::sim {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c >= ' ' && c <= '~') {
          out += c;
        } else {
          char code[8];
          // The cast keeps a byte such as 0xEF from being sign-extended where char is signed.
          std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(c));
          out += code;
        }
    }
  }
}

}  // namespace

std::string excerpt(std::string_view text) {
  const bool cut = text.size() > kExcerptBytes;
  // The limit counts input bytes and is applied before escaping, so no escape is split; 48 NULs
  // still become 96 characters.
  std::string out = quoted_name(text.substr(0, kExcerptBytes));
  if (cut) {
    out += "...";
  }
  return out;
}

std::string quoted_name(std::string_view text) {
  std::string out = "'";
  append_escaped(out, text);
  out += '\'';
  return out;
}

}  // namespace quarvel::sim
