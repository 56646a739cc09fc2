// Heap growth for the standard library's allocator, over an explicit region so that the
// rule can be exercised away from the linked layout.
#ifndef QUARVEL_SYSMEM_H
#define QUARVEL_SYSMEM_H

#include <cstddef>
#include <cstdint>

// The RAM the heap may occupy: from start up to limit (an end exactly at limit is allowed).
struct heap_region {
  std::uint8_t* start;
  std::uint8_t* limit;
};

// Moves heap_end by incr bytes and returns its previous value. A null heap_end means that
// nothing has been handed out yet: the heap then begins at region.start. A request that would
// take the end past region.limit or below region.start fails: heap_end stays as it was, errno
// becomes ENOMEM and the result is the all-ones pointer.
void* heap_grow(std::uint8_t*& heap_end, const heap_region& region, std::ptrdiff_t incr);

#endif  // QUARVEL_SYSMEM_H
