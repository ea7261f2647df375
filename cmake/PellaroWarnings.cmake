# Our own code is built with these warnings; JUCE's sources keep their own flags.
add_library(pellaro_warnings INTERFACE)
target_compile_options(pellaro_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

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
endfunction()
