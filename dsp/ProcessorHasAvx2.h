#pragma once

namespace talvik::dsp
{
// Whether the processor has AVX2 and the system saves its 256-bit registers (libgcc's check). Safe at static
// initialisation, which may come before libgcc's own: the processor's features are read first. The kernels built for
// AVX2 beside the library's SSE2 are chosen by it once, in a static of their own file.
inline bool processorHasAvx2() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}
} // namespace talvik::dsp
