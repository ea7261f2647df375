# Our own code is built with these warnings, as errors; JUCE's sources keep their own flags.
# The gate is the GCC build; the clang folders exist for the sanitizers, and clang 22 also warns
# about deprecations inside JUCE 7 and GCC 12's library that are none of our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(pellaro_werror_default ON)
else()
    set(pellaro_werror_default OFF)
endif()
option(PELLARO_WARNINGS_AS_ERRORS "Fail the build on a warning in our own code" ${pellaro_werror_default})
add_library(pellaro_warnings INTERFACE)
target_compile_options(pellaro_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-unused-parameter)
if(PELLARO_WARNINGS_AS_ERRORS)
    target_compile_options(pellaro_warnings INTERFACE -Werror)
endif()

# The DSP library also refuses silent narrowing and sign changes: a float or an index that
# loses its value there is a wrong sample, not a compiler's opinion.
add_library(pellaro_dsp_warnings INTERFACE)
target_link_libraries(pellaro_dsp_warnings INTERFACE pellaro_warnings)
target_compile_options(pellaro_dsp_warnings INTERFACE -Wconversion -Wsign-conversion)
# Every source folder is one library: a file added there is picked up on the next configure.
function(pellaro_glob_sources out_var)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ARGN})
    set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# One GoogleTest executable for a test folder; its tests are registered with CTest by name.
function(pellaro_add_test_folder target)
    cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
    # Only the files directly in the folder: nested folders are test executables of their own.
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT test_sources)
        return()
    endif()
    add_executable(${target} ${test_sources})
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main pellaro_warnings)
    target_compile_definitions(${target} PRIVATE
        PELLARO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
        PELLARO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "PELLARO_TEST=1")
    # The DSP library's tests never see JUCE; every other folder compiles against its headers.
    if(COMMAND pellaro_use_juce_pch AND NOT T_LIBS STREQUAL "pellaro_dsp")
        pellaro_use_juce_pch(${target})
        # A test file costs seconds before its first line (the precompiled JUCE and GoogleTest headers
        # and the debug information of their types), a third of a folder's build in files compiled one
        # by one: in batches a two-core machine pays that once per batch. A batch of files shares one
        # translation unit, so a fixture in an unnamed namespace is no longer in the main file, which
        # GCC's subobject-linkage warning mistakes for a header.
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        endif()
    endif()
endfunction()
