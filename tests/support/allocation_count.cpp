#include "support/allocation_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#include <malloc.h>
#include <stdlib.h>

namespace {

thread_local bool armed = false;
std::atomic<std::uint64_t> counted{0};  // relaxed: read after the counted thread's work is joined or done

void note_allocation()
{
    if (armed)
        counted.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void count_allocations_here(bool on)
{
    armed = on;
}

std::uint64_t allocations_counted()
{
    return counted.load(std::memory_order_relaxed);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVEL_SANITIZED 1
#endif
#endif

#ifdef ORVEL_SANITIZED

// Declared here: GCC installs no sanitizer headers; the runtime has it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                                         void (*free_hook)(const volatile void *));

namespace {

void on_malloc(const volatile void *, std::size_t)
{
    note_allocation();
}

void on_free(const volatile void *) {}

// Installed before main, so every test sees the hooks in place.
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

}  // namespace

#else

// glibc's own entry points under the names the program takes over;
// noexcept as <stdlib.h> declares them.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);

void *malloc(std::size_t size) noexcept
{
    note_allocation();
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) noexcept
{
    note_allocation();
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, std::size_t size) noexcept
{
    note_allocation();
    return __libc_realloc(pointer, size);
}

void *memalign(std::size_t alignment, std::size_t size) noexcept
{
    note_allocation();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    note_allocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) noexcept
{
    note_allocation();
    void *pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr)
        return ENOMEM;
    *out = pointer;
    return 0;
}

void free(void *pointer) noexcept
{
    __libc_free(pointer);
}
}

#endif
