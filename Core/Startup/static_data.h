// Set-up of static data between reset and main: the initialised data copied from its image in
// flash, the zero-initialised data cleared. Word by word, each bound tested before the access.
#ifndef QUARVEL_STARTUP_STATIC_DATA_H
#define QUARVEL_STARTUP_STATIC_DATA_H

#include <cstdint>

extern "C" {
// Layout from the link: initial stack pointer, initialised data (its image in flash and its
// place in RAM) and zero-initialised data. All are word-aligned.
extern std::uint32_t _estack[];
extern const std::uint32_t _sidata[];
extern std::uint32_t _sdata[];
extern std::uint32_t _edata[];
extern std::uint32_t _sbss[];
extern std::uint32_t _ebss[];
}

// Volatile stores keep the compiler from turning the loops into library calls, which may not
// run before the runtime is set up.
inline void init_static_data() {
  const std::uint32_t* source = _sidata;
  for (volatile std::uint32_t* word = _sdata; word < _edata; ++word, ++source) {
    *word = *source;
  }
  for (volatile std::uint32_t* word = _sbss; word < _ebss; ++word) {
    *word = 0U;
  }
}

#endif  // QUARVEL_STARTUP_STATIC_DATA_H
