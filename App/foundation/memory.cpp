#include "foundation/memory.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace bw {

namespace {
// Enough for the handful of request threads that run at once on a desktop;
// more threads share them.
constexpr int MAX_ALLOCATOR_ARENAS = 8;
}  // namespace

void limit_allocator_arenas() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, MAX_ALLOCATOR_ARENAS);
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace bw
