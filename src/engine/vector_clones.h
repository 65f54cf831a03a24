// Kernels built for each vector unit: the compiler lowers the same source to
// AVX-512, AVX2 and the baseline in clones of the function, and a resolver
// picks one while the program is loaded. That happens before
// ThreadSanitizer is set up, which its instrumentation would crash, so under
// it there is one plain build.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VECTOR_CLONES
#else
#define VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
