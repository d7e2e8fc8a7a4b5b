# Shared helpers for the component CMakeLists files.
include_guard(GLOBAL)

# The registry folder of the build tree: HKEY_LOCAL_MACHINE of programs run from the build.
set(HARMOLITH_BUILD_REGISTRY_DIR ${CMAKE_BINARY_DIR}/registry CACHE INTERNAL "")

# Every fuzz target and what it links, and nothing else: CI's fuzz build builds only this.
add_custom_target(harmolith_fuzzers)

# harmolith_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ENVIRONMENT VAR=value])
# One GoogleTest executable per component. CTest runs every test case as a test of its own,
# named <name>.<Suite>.<Test>, so a failure names its test; each runs under
# scripts/run-test.sh, which gives it a fresh registry folder and the offscreen Qt platform.
# The cases of one executable never run at the same time (RESOURCE_LOCK <name>): they were
# written for one process and may share fixed names in the file system or the registry.
# TIMEOUT and ENVIRONMENT apply to each case.
include(GoogleTest)
function(harmolith_add_test name)
  if(NOT HARMOLITH_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;ENVIRONMENT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  # In the sanitized builds clang leaves weak copies of std::string members in our objects, and
  # the linker would take GoogleTest's from the first archive member that has one, pulling in
  # code (the editor's documents and application) the test never links for. The C++ library
  # right after GoogleTest answers those first.
  if(HARMOLITH_SANITIZE OR HARMOLITH_FUZZ)
    target_link_libraries(${name} PRIVATE stdc++)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(environment)
  if(T_ENVIRONMENT)
    set(environment ENVIRONMENT ${T_ENVIRONMENT})
  endif()
  # The wrapper runs both the listing of the cases and every case.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/run-test.sh)
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${T_TIMEOUT} RESOURCE_LOCK ${name} ${environment})
  # Labels are set from the discovered list: a list of labels cannot pass through
  # gtest_discover_tests' PROPERTIES.
  if(T_LABELS)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# harmolith_add_fuzzer(<name> SOURCES ... LIBS ... CORPUS <dir>)
# The target defines LLVMFuzzerTestOneInput. With HARMOLITH_FUZZ it links libFuzzer (every
# target of that build already carries the coverage and sanitizer instrumentation);
# otherwise a driver feeds it every file of the seed corpus and CTest runs that.
function(harmolith_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(HARMOLITH_FUZZ)
    add_executable(${name} ${F_SOURCES})
    add_dependencies(harmolith_fuzzers ${name})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    # CTest runs the seed corpus once under the sanitizers (libFuzzer reads it and stops).
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-test.sh $<TARGET_FILE:${name}> -runs=0 ${F_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  else()
    add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/driver/corpus_driver.cpp)
    add_dependencies(harmolith_fuzzers ${name})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    if(HARMOLITH_BUILD_TESTS)
      add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-test.sh $<TARGET_FILE:${name}> ${F_CORPUS})
      set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
    endif()
  endif()
endfunction()
