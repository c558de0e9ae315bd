# brevia_library(NAME DIR <dir> [LIBS ...] [PRIVATE_LIBS ...])
# A shared library built from every .cpp in <dir>; the include root is the parent of <dir>
# for platform modules (so code writes #include "ferrow/Trace.h") or <dir> itself for the system's
# libraries (INCLUDE_SELF), whose sources sit in area folders below it ("protocol/MessageWriter.h").
function(brevia_library name)
  cmake_parse_arguments(A "INCLUDE_SELF" "DIR" "LIBS;PRIVATE_LIBS;EXTRA_SOURCES" ${ARGN})
  if(A_INCLUDE_SELF)
    # The system's libraries keep their sources in one folder per area below <dir>.
    file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h)
  else()
    file(GLOB _src CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h)
  endif()
  add_library(${name} SHARED ${_src} ${A_EXTRA_SOURCES})
  if(A_INCLUDE_SELF)
    target_include_directories(${name} PUBLIC ${A_DIR})
  else()
    get_filename_component(_parent ${A_DIR} DIRECTORY)
    target_include_directories(${name} PUBLIC ${_parent})
  endif()
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# brevia_test(NAME DIR <dir> LIBS ... [LABELS ...])
# One GoogleTest executable from every .cpp in <dir>, each test registered with CTest. Every test program
# links the shared test helpers (tests/support) and their common main.
function(brevia_test name)
  cmake_parse_arguments(A "" "DIR" "LIBS;LABELS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h)
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${A_LIBS} BreviaTestSupport BreviaTestMain GTest::gtest GTest::gmock
    Threads::Threads)
  target_include_directories(${name} PRIVATE ${A_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  # A label list does not survive the discovery script's argument passing, so the labels are set by a
  # script that CTest runs after the discovered tests are added.
  if(A_LABELS)
    set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${_labels_file}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
  endif()
endfunction()

# brevia_fuzzer(NAME SOURCE <file> LIBS ...) : a libFuzzer target; its corpus is tests/fuzz/corpus/NAME.
function(brevia_fuzzer name)
  cmake_parse_arguments(A "" "SOURCE" "LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCE})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()
