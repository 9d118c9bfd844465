function(kelmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wimplicit-fallthrough)
endfunction()

# Test executables: GoogleTest, discovered by CTest, with a label for the tier
# ("unit", "web" or "e2e") so scripts/test.sh can run the tiers apart, and
# LABELS for what the tests start beyond their own process ("process",
# "network", "display", "bus"; see tests/README.md).
# A tier left out of KELMORA_TEST_TIERS still gets its target, so other
# targets may refer to it, but it is neither built by default nor registered.
# The e2e tests share fixed ports and the single-instance socket: one at a time.
function(kelmora_test name tier)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT tier IN_LIST KELMORA_TEST_TIERS)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  kelmora_warnings(${name})
  target_compile_definitions(${name} PRIVATE
    KELMORA_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    KELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(tier STREQUAL "e2e")
    gtest_discover_tests(${name} PROPERTIES RESOURCE_LOCK kelmora_e2e DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
  kelmora_test_labels(${name} ${tier} ${T_LABELS})
endfunction()

# gtest_discover_tests passes its properties on as a flat list, which splits
# a list of labels; a file CTest reads after the discovered tests sets them.
function(kelmora_test_labels name)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${file} "foreach(test IN LISTS ${name}_TESTS)\n"
                     "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARGN}\")\n"
                     "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
