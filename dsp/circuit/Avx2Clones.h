#pragma once

// A function marked so is built twice, in the AVX2 encoding and in the plain one, the processor's choice made once at
// load: the same operations in the same order either way (no fused multiply-adds, which neither target takes, and no
// sum reordered), so that every output is the same bit for bit, but the AVX2 encoding's three operands spare the
// copies the plain one takes before each product that keeps both its factors.
// GCC's only: clang 22 stops on the clones of a member function template (the sanitizer builds), and builds them plain.
#if (defined(__x86_64__) || defined(__i386__)) && ! defined(__clang__)
    #define PELLARO_AVX2_CLONES [[gnu::target_clones ("avx2", "default")]]
#else
    #define PELLARO_AVX2_CLONES
#endif
