# Shared helpers for the component CMakeLists files.
include_guard(GLOBAL)

# The registry folder of the build tree: HKEY_LOCAL_MACHINE of programs run from the build.
set(HARMOLITH_BUILD_REGISTRY_DIR ${CMAKE_BINARY_DIR}/registry CACHE INTERNAL "")

# harmolith_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable per component, run by CTest with a fresh registry folder.
function(harmolith_add_test name)
  if(NOT HARMOLITH_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-test.sh $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# harmolith_add_fuzzer(<name> SOURCES ... LIBS ... CORPUS <dir>)
# The target defines LLVMFuzzerTestOneInput. With HARMOLITH_FUZZ it links libFuzzer;
# otherwise a driver feeds it every file of the seed corpus and CTest runs that.
function(harmolith_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(HARMOLITH_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
  else()
    add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/driver/corpus_driver.cpp)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    if(HARMOLITH_BUILD_TESTS)
      add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-test.sh $<TARGET_FILE:${name}> ${F_CORPUS})
      set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
    endif()
  endif()
endfunction()
