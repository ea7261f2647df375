#pragma once

// Marks an audio-thread entry point. In a RealtimeSanitizer build (PELLARO_RTSAN) any allocation,
// lock or system call made while inside it, however deep, stops the program with a report.
#if defined(PELLARO_RTSAN) && defined(__clang__)
    #define PELLARO_NONBLOCKING [[clang::nonblocking]]
#else
    #define PELLARO_NONBLOCKING
#endif
