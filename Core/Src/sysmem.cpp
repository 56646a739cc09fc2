// Heap growth (_sbrk): the heap runs upward from the end of the static data and stops short of
// the stack's reservation below the top of RAM.
#include "sysmem.h"

#include <cerrno>

void* heap_grow(std::uint8_t*& heap_end, const heap_region& region, std::ptrdiff_t incr) {
  if (heap_end == nullptr) {
    heap_end = region.start;
  }
  const auto end = reinterpret_cast<std::uintptr_t>(heap_end);
  const auto magnitude = incr >= 0 ? static_cast<std::uintptr_t>(incr)
                                   : std::uintptr_t{0} - static_cast<std::uintptr_t>(incr);
  const bool fits = incr >= 0 ? magnitude <= reinterpret_cast<std::uintptr_t>(region.limit) - end
                              : magnitude <= end - reinterpret_cast<std::uintptr_t>(region.start);
  if (!fits) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(~std::uintptr_t{0});  // NOLINT(performance-no-int-to-ptr)
  }
  std::uint8_t* const previous = heap_end;
  heap_end += incr;
  return previous;
}

#if !defined(QUARVEL_HOST_BUILD)
extern "C" {
// From the link: the 8-aligned end of the static data, the top of RAM and the size of the
// stack's reservation (an absolute symbol: its address is the size).
extern std::uint8_t _end[];
extern std::uint8_t _estack[];
extern std::uint8_t _Min_Stack_Size[];

void* _sbrk(std::ptrdiff_t incr);
}

// First byte not yet handed out; null until the first request.
static std::uint8_t* __sbrk_heap_end = nullptr;

void* _sbrk(std::ptrdiff_t incr) {
  const heap_region region{_end, _estack - reinterpret_cast<std::uintptr_t>(_Min_Stack_Size)};
  return heap_grow(__sbrk_heap_end, region, incr);
}
#endif
