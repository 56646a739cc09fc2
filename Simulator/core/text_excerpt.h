// Bad input as messages quote it: between single quotes, every byte that is not printable ASCII
// escaped (\r, \n, \t, \0, \\ and \xNN otherwise), so a NUL, a byte-order mark or a stray CR
// shows, and long text cut short so that one bad line of any length gives a short message.
#ifndef QUARVEL_SIM_CORE_TEXT_EXCERPT_H
#define QUARVEL_SIM_CORE_TEXT_EXCERPT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel::sim {

// Bytes of the input an excerpt shows at most; longer text ends in "..." after the quote.
constexpr std::size_t kExcerptBytes = 48;

// "'60Hz:x'", "'\xEF\xBB\xBFx,y,z'", "'1,2,3\r'", "'aaaa...aaaa'..." (cut at kExcerptBytes).
std::string excerpt(std::string_view text);

// The whole text escaped as excerpt() does, for names the user chose (file paths).
std::string quoted_name(std::string_view text);

}  // namespace quarvel::sim

#endif  // QUARVEL_SIM_CORE_TEXT_EXCERPT_H
