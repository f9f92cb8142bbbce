#include "foundation/memory.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace bw {

namespace {
// Measured with 50 clients: fewer arenas slow the request threads down
// (they wait on each other's arena locks); more leave free memory behind
// that trimming cannot give back (fragmented arenas).
constexpr int MAX_ALLOCATOR_ARENAS = 24;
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
