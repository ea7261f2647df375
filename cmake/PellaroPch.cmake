# Parsing the JUCE headers is most of a source file's compile time (about 8 of 10-14 s with GCC,
# 7 of 16 s with clang's sanitizers), so the JUCE-using targets share precompiled headers built
# once per build folder: one for libraries and one for test programs (-fPIC and -fPIE precompile
# differently; the tests' also holds GoogleTest). A provider carries the same warning and
# sanitizer flags as our code, as a header precompiled under other flags is refused.
set(pellaro_pch_dir ${CMAKE_CURRENT_BINARY_DIR}/pch)
file(WRITE ${pellaro_pch_dir}/library.cpp "")
file(WRITE ${pellaro_pch_dir}/program.cpp "int main() { return 0; }\n")
set(pellaro_pch_headers
    <juce_audio_processors/juce_audio_processors.h>
    <juce_audio_formats/juce_audio_formats.h>)

add_library(pellaro_pch_library STATIC ${pellaro_pch_dir}/library.cpp)
target_link_libraries(pellaro_pch_library PRIVATE pellaro_juce pellaro_warnings)
target_precompile_headers(pellaro_pch_library PRIVATE ${pellaro_pch_headers})

add_executable(pellaro_pch_tests ${pellaro_pch_dir}/program.cpp)
target_link_libraries(pellaro_pch_tests PRIVATE pellaro_juce pellaro_warnings GTest::gtest)
target_precompile_headers(pellaro_pch_tests PRIVATE ${pellaro_pch_headers} <gtest/gtest.h>)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # A time stamp inside the header would make every later compile a ccache miss.
    target_compile_options(pellaro_pch_library PRIVATE -Xclang -fno-pch-timestamp)
    target_compile_options(pellaro_pch_tests PRIVATE -Xclang -fno-pch-timestamp)
endif()

# A library of ours (static) or a test program compiles against the shared header.
function(pellaro_use_juce_pch target)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        target_precompile_headers(${target} REUSE_FROM pellaro_pch_tests)
    else()
        target_precompile_headers(${target} REUSE_FROM pellaro_pch_library)
    endif()
endfunction()
