// Bounds on the memory a long-running process keeps after a burst of work.
#pragma once

namespace bw {

// Caps the allocator's per-thread arenas (glibc makes up to eight per core,
// and each keeps what its threads freed). Call before starting threads.
void limit_allocator_arenas();

// Hands the allocator's free memory back to the operating system.
void return_free_memory();

}  // namespace bw
