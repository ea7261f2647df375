# Sanitizer builds of our own code; JUCE keeps its own flags. Each needs a build folder of its
# own configured with clang (RealtimeSanitizer needs clang 20 or newer):
#   -DCMAKE_CXX_COMPILER=clang++-22 -DPELLARO_RTSAN=ON   audio path under RealtimeSanitizer
#   -DCMAKE_CXX_COMPILER=clang++-22 -DPELLARO_TSAN=ON    plan hand-over under ThreadSanitizer
# Only the tests under tests/rt are meant to be built there.
option(PELLARO_RTSAN "Build with clang's RealtimeSanitizer and its tests" OFF)
option(PELLARO_TSAN "Build with ThreadSanitizer and the hand-over stress test" OFF)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # JUCE 7.0.5 with GCC 12's library in C++23 mode needs these under clang; see the header.
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fdelayed-template-parsing;-Wno-delayed-template-parsing-in-cxx20;-include;${CMAKE_CURRENT_LIST_DIR}/ClangJuceCompat.h>")
endif()

if(PELLARO_RTSAN AND PELLARO_TSAN)
    message(FATAL_ERROR "RealtimeSanitizer and ThreadSanitizer cannot share a build")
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
