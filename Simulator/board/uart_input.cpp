#include "board/uart_input.h"

#include <cstdio>

#include "board/board.h"
#include "board/fault_plan.h"
#include "core/file_contents.h"
#include "core/hex.h"
#include "core/text_excerpt.h"

namespace quarvel::sim {
namespace {

constexpr std::size_t kLimitMib = 8;

// TEXT with its escapes replaced by the bytes they stand for; nullopt for a bad escape.
std::optional<std::string> unescape(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    const char kind = i + 1 < text.size() ? text[i + 1] : '\0';
    ++i;
    switch (kind) {
      case 'n':
        bytes += '\n';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 't':
        bytes += '\t';
        break;
      case '\\':
        bytes += '\\';
        break;
      case 'x': {
        const int high = i + 1 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
          return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace

std::optional<std::vector<UartChunk>> parse_uart_input(std::string_view text, std::string& error) {
  std::vector<UartChunk> chunks;
  Picoseconds at = 0;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    const std::string where = "Line " + std::to_string(line_number) + " of the serial input";
    if (line.starts_with('#')) {
      continue;
    }
    if (line.starts_with('@')) {
      const auto space = line.find(' ');
      const std::string_view time_text = line.substr(1, space == line.npos ? line.npos : space - 1);
      bool past_end = false;
      const auto time = parse_virtual_time(time_text, past_end);
      if (!time) {
        error = where + " has a bad time " + excerpt(time_text) +
                "; give @TIME TEXT with a time such as 2.5s, 300ms or 40us.";
        return std::nullopt;
      }
      if (*time < at) {
        error = where + " goes back in time to " + excerpt(time_text) +
                "; give the chunks in time order.";
        return std::nullopt;
      }
      at = *time;
      line = space == line.npos ? std::string_view{} : line.substr(space + 1);
    }
    auto bytes = unescape(line);
    if (!bytes) {
      error =
          where + " has a bad escape in " + excerpt(line) + "; use \\n, \\r, \\t, \\\\ or \\xHH.";
      return std::nullopt;
    }
    chunks.push_back({at, std::move(*bytes)});
  }
  return chunks;
}

std::vector<UartChunk> load_uart_input(const std::filesystem::path& path) {
  std::string why;
  const auto text = read_file_contents(path, kLimitMib, why);
  if (!text) {
    throw BoardError("Cannot read the serial input " + quoted_name(path.string()) + " (" + why +
                     "); give a text file of at most " + std::to_string(kLimitMib) + " MiB.");
  }
  std::string error;
  auto chunks = parse_uart_input(*text, error);
  if (!chunks) {
    throw BoardError(error);
  }
  return std::move(*chunks);
}

std::string uart_input_line(const UartChunk& chunk) {
  char time[48];
  std::snprintf(time, sizeof time, "@%llu.%012llus ",
                static_cast<unsigned long long>(chunk.at / kPicosPerSecond),
                static_cast<unsigned long long>(chunk.at % kPicosPerSecond));
  std::string line = time;
  for (const char c : chunk.bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      line += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      line += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      line += escape;
    }
  }
  return line;
}

}  // namespace quarvel::sim
