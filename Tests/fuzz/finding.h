// What the harnesses share: the input as text, and the check of a property every input must keep.
#ifndef QUARVEL_TESTS_FUZZ_FINDING_H
#define QUARVEL_TESTS_FUZZ_FINDING_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quarvel::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken property is a finding: the message, then abort(), which libFuzzer reports as a crash
// (saving the input) and the replay driver as a failed test.
inline void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "fuzz finding: %s\n", property);
    std::abort();
  }
}

// A parser's rejection: documented as one sentence, so it is never empty and ends its sentence.
inline void require_sentence(const std::string& error) {
  require(!error.empty() && error.back() == '.', "a rejection's message is one sentence");
}

}  // namespace quarvel::fuzz

#endif  // QUARVEL_TESTS_FUZZ_FINDING_H
