// Counts the heap allocations a thread makes while it is armed: malloc and
// its relatives, which operator new and the toolkit's containers go through
// as well. Linked into a test program, it takes the allocator's entry points
// for the whole process (a loaded plug-in's included); under a sanitizer,
// which owns those, it counts through the sanitizer's hooks instead.
#pragma once

#include <cstdint>

// Arm or disarm counting on the calling thread; other threads are never
// counted.
void count_allocations_here(bool armed);
// Allocations counted on armed threads since the program started.
std::uint64_t allocations_counted();
