/*
 * Block forms of push and pop, plus skipping and catching one reader up to the other; each copies
 * in at most two pieces around the wrap and stores its index with release only after the values
 * are moved.
 */
#include "audio/sample_ring.h"

#include <algorithm>
#include <cstring>

using sample_ring_detail::advance;
using sample_ring_detail::reader_index;

void ring_push_block(SampleRing &ring, const double *src, std::uint32_t n)
{
    const std::uint32_t at = ring.write_index.load(std::memory_order_relaxed);
    // Split at the wrap: with at = 131070 and n = 5, two values fill the end and three the front;
    // when nothing wraps the second copy moves zero bytes.
    const std::uint32_t first = std::min(n, RING_SIZE - at);
    std::memcpy(ring.values + at, src, first * sizeof(double));
    std::memcpy(ring.values, src + first, (n - first) * sizeof(double));
    ring.write_index.store(advance(at, n), std::memory_order_release);
}

void ring_pop_block(SampleRing &ring, RingReader reader, double *dst, std::uint32_t n)
{
    std::atomic<std::uint32_t> &index = reader_index(ring, reader);
    const std::uint32_t at = index.load(std::memory_order_relaxed);
    const std::uint32_t first = std::min(n, RING_SIZE - at);
    std::memcpy(dst, ring.values + at, first * sizeof(double));
    std::memcpy(dst + first, ring.values, (n - first) * sizeof(double));
    index.store(advance(at, n), std::memory_order_release);
}

std::uint32_t ring_skip(SampleRing &ring, RingReader reader, std::uint32_t n)
{
    // Clamped to the fill, so a skip never overtakes the writer.
    const std::uint32_t step = std::min(n, ring_fill(ring, reader));
    std::atomic<std::uint32_t> &index = reader_index(ring, reader);
    index.store(advance(index.load(std::memory_order_relaxed), step), std::memory_order_release);
    return step;
}

void ring_catch_up(SampleRing &ring, RingReader reader, RingReader ahead)
{
    reader_index(ring, reader).store(reader_index(ring, ahead).load(std::memory_order_acquire), std::memory_order_release);
}
