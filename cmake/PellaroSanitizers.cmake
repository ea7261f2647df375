# Sanitizer builds of our own code; JUCE keeps its own flags. Each needs a build folder of its
# own configured with clang (RealtimeSanitizer needs clang 20 or newer):
#   -DCMAKE_CXX_COMPILER=clang++-22 -DPELLARO_RTSAN=ON   audio path under RealtimeSanitizer
#   -DCMAKE_CXX_COMPILER=clang++-22 -DPELLARO_TSAN=ON    plan hand-over under ThreadSanitizer
#   -DCMAKE_CXX_COMPILER=clang++-22 -DPELLARO_ASAN=ON    readers of outside files under
#                                   AddressSanitizer and UndefinedBehaviorSanitizer, and their fuzzers
# Only the tests under tests/rt (RTSAN, TSAN) or the readers' tests and tests/fuzz (ASAN) are
# meant to be built there.
option(PELLARO_RTSAN "Build with clang's RealtimeSanitizer and its tests" OFF)
option(PELLARO_TSAN "Build with ThreadSanitizer and the hand-over stress test" OFF)
option(PELLARO_ASAN "Build with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzers" OFF)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # JUCE 7.0.5 with GCC 12's library in C++23 mode needs these under clang; see the header.
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fdelayed-template-parsing;-Wno-delayed-template-parsing-in-cxx20;-include;${CMAKE_CURRENT_LIST_DIR}/ClangJuceCompat.h>")
endif()

if((PELLARO_RTSAN AND PELLARO_TSAN) OR (PELLARO_ASAN AND (PELLARO_RTSAN OR PELLARO_TSAN)))
    message(FATAL_ERROR "Each sanitizer build needs a build folder of its own")
endif()
if(PELLARO_RTSAN)
    # The entry points are marked nonblocking for the sanitizer; clang's static effect analysis
    # would flag every call into code that carries no mark, which is what the sanitizer checks.
    target_compile_options(pellaro_warnings INTERFACE -fsanitize=realtime -Wno-function-effects)
    target_link_options(pellaro_warnings INTERFACE -fsanitize=realtime)
    target_compile_definitions(pellaro_warnings INTERFACE PELLARO_RTSAN=1)
endif()
if(PELLARO_TSAN)
    target_compile_options(pellaro_warnings INTERFACE -fsanitize=thread)
    target_link_options(pellaro_warnings INTERFACE -fsanitize=thread)
endif()
if(PELLARO_ASAN)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "PELLARO_ASAN needs clang (libFuzzer)")
    endif()
    # Any report stops the run: a float that overflows its integer is a fault like an overflowing
    # buffer. fuzzer-no-link adds libFuzzer's coverage to our code only; the fuzzers link the
    # fuzzer itself, the tests get the runtime's empty coverage hooks.
    set(PELLARO_ASAN_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
                           -fno-omit-frame-pointer)
    target_compile_options(pellaro_warnings INTERFACE ${PELLARO_ASAN_FLAGS} -fsanitize=fuzzer-no-link)
    target_link_options(pellaro_warnings INTERFACE ${PELLARO_ASAN_FLAGS})
endif()
