# Project-wide compile rules and helpers. Only project targets get the
# warnings-as-errors flags; third-party code keeps its own.

set(KD_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
                -Wnon-virtual-dtor -Wformat -Werror)
# Test macros shadow and convert freely; tests keep the rest.
set(KD_TEST_WARNINGS -Wall -Wextra -Wformat -Werror)

if(KD_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KD_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# kd_library(<name> [INTERFACE] SOURCES ... DEPS ...)
function(kd_library name)
  cmake_parse_arguments(A "INTERFACE" "" "SOURCES;DEPS" ${ARGN})
  if(A_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  else()
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${KD_WARNINGS})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
endfunction()

# kd_executable(<name> SOURCES ... DEPS ...)
function(kd_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KD_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()

# kd_test(<name> SOURCES ... DEPS ... LABELS ... [TIMEOUT s])
# One GoogleTest executable, registered as one CTest test that carries all
# the labels (a per-case discovery drops every label after the first).
# Concurrency suites carry the label "concurrency" and run under tsan too.
# Every suite includes GoogleTest and GoogleMock; one precompiled header,
# shared by all suites, spares compiling them again in each file.
function(kd_test_pch)
  if(TARGET kd_test_pch)
    return()
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/kd_test_pch.cpp "// Carries the suites' precompiled header.\n")
  add_library(kd_test_pch OBJECT ${PROJECT_BINARY_DIR}/kd_test_pch.cpp)
  target_compile_options(kd_test_pch PRIVATE ${KD_TEST_WARNINGS})
  target_link_libraries(kd_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(kd_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

function(kd_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${KD_TEST_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  kd_test_pch()
  target_precompile_headers(${name} REUSE_FROM kd_test_pch)
  # A suite's files compile as one: the test framework's templates are
  # instantiated once per suite, not once per file.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                           UNITY_BUILD_BATCH_SIZE 0)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
endfunction()

# kd_embed_file(<target> <file> <symbol>): compiles the bytes of <file> into
# <target> as kd5510::<symbol> and kd5510::<symbol>_SIZE.
function(kd_embed_file target file symbol)
  get_filename_component(input "${file}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -DNAMESPACE=kd5510 -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS "${input}" ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
