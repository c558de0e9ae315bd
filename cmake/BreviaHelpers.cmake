# Every library's headers reach other targets through an include tree of its own in the build folder:
# <build>/include/<lib>/ holds symbolic links to its public headers only, so a _p.h header cannot be
# included from outside the library. <build>/include_p/<lib>/ holds its _p.h headers for the library's
# own sources. The trees are laid anew at each configure; the globs re-run configure when a header
# is added or removed, and the links make edits visible without one.
function(_brevia_header_trees name dir prefix)
  set(_public ${CMAKE_BINARY_DIR}/include/${name})
  set(_private ${CMAKE_BINARY_DIR}/include_p/${name})
  file(REMOVE_RECURSE ${_public} ${_private})
  file(MAKE_DIRECTORY ${_public} ${_private})
  file(GLOB_RECURSE _headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)
  set(_names)
  foreach(h ${_headers})
    set(_include ${prefix}${h})
    if(h MATCHES "_p\\.h$")
      set(_link ${_private}/${_include})
    else()
      set(_link ${_public}/${_include})
      list(APPEND _names ${_include})
    endif()
    get_filename_component(_parent ${_link} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(CREATE_LINK ${dir}/${h} ${_link} SYMBOLIC)
  endforeach()
  set(_public_root ${_public} PARENT_SCOPE)
  set(_private_root ${_private} PARENT_SCOPE)
  set(_public_headers ${_names} PARENT_SCOPE)
endfunction()

# HeaderCheck<lib>: one generated translation unit per public header of <lib>, holding only that
# #include, compiled with <lib>'s usage requirements alone; the target HeaderCheck builds them all.
function(_brevia_header_check name)
  if(NOT _public_headers)
    return()
  endif()
  set(_sources)
  foreach(h ${_public_headers})
    set(_cpp ${CMAKE_CURRENT_BINARY_DIR}/HeaderCheck/${h}.cpp)
    file(CONFIGURE OUTPUT ${_cpp} CONTENT "#include \"${h}\"\n")
    list(APPEND _sources ${_cpp})
  endforeach()
  add_library(HeaderCheck${name} OBJECT EXCLUDE_FROM_ALL ${_sources})
  set_target_properties(HeaderCheck${name} PROPERTIES AUTOMOC OFF)
  # Only whether each header compiles matters: no optimisation, no debug information.
  target_compile_options(HeaderCheck${name} PRIVATE -O0 -g0)
  target_link_libraries(HeaderCheck${name} PRIVATE ${name})
  add_dependencies(HeaderCheck HeaderCheck${name})
endfunction()

# brevia_library(NAME DIR <dir> [INCLUDE_SELF] [LIBS ...] [PRIVATE_LIBS ...] [EXTRA_SOURCES ...])
# A shared library built from every .cpp below <dir>, or a header-only (INTERFACE) library when <dir>
# holds no .cpp. Platform modules are included by their folder name ("ferrow/Trace.h"); the system's
# libraries (INCLUDE_SELF) by the area folders below <dir> ("protocol/MessageWriter.h").
function(brevia_library name)
  cmake_parse_arguments(A "INCLUDE_SELF" "DIR" "LIBS;PRIVATE_LIBS;EXTRA_SOURCES" ${ARGN})
  if(A_INCLUDE_SELF)
    set(_prefix "")
  else()
    get_filename_component(_module ${A_DIR} NAME)
    set(_prefix "${_module}/")
  endif()
  _brevia_header_trees(${name} ${A_DIR} "${_prefix}")
  file(GLOB_RECURSE _cpp CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT _cpp AND NOT A_EXTRA_SOURCES)
    if(A_PRIVATE_LIBS)
      message(FATAL_ERROR "${name}: a header-only library has no PRIVATE_LIBS")
    endif()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${_public_root})
    target_link_libraries(${name} INTERFACE ${A_LIBS})
  else()
    file(GLOB_RECURSE _headers CONFIGURE_DEPENDS ${A_DIR}/*.h)
    add_library(${name} SHARED ${_cpp} ${_headers} ${A_EXTRA_SOURCES})
    target_include_directories(${name} PUBLIC ${_public_root} PRIVATE ${_private_root})
    target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
    if(NOT BREVIA_SANITIZE)
      # A symbol the library uses from a library it does not link fails its own link.
      target_link_options(${name} PRIVATE LINKER:--no-undefined)
    endif()
    if(BREVIA_FUZZ)
      # Coverage for the fuzzers; the fuzzer main is linked into the fuzz targets only.
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endif()
  _brevia_header_check(${name})
endfunction()

# brevia_test(NAME DIR <dir> LIBS ... [LABELS ...])
# One GoogleTest executable from every .cpp in <dir>, each test registered with CTest. A program that
# runs more than one thread carries the label tsan and then also runs under ThreadSanitizer in CI.
function(brevia_test name)
  cmake_parse_arguments(A "" "DIR" "LIBS;LABELS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h)
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${A_LIBS} BreviaTestSupport BreviaTestMain GTest::gtest GTest::gmock
    Threads::Threads)
  target_include_directories(${name} PRIVATE ${A_DIR})
  # Suites named *ChildProcess are the bodies of processes a test starts itself; CTest leaves them out.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*ChildProcess.*" PROPERTIES TIMEOUT 300)
  # Labels and the sanitizer environment are set after discovery, since discovery's PROPERTIES cannot
  # carry a list. A program that was not built keeps its labels, so a labelled run reports it.
  set(labels "${A_LABELS}")
  set(environment "${BREVIA_TEST_ENVIRONMENT}")
  set(_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(CONFIGURE OUTPUT ${_script} @ONLY CONTENT [[
if(DEFINED @name@_TESTS)
  set_tests_properties(${@name@_TESTS} PROPERTIES LABELS "@labels@" ENVIRONMENT "@environment@")
else()
  set_tests_properties(@name@_NOT_BUILT PROPERTIES LABELS "@labels@")
endif()
]])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
  if("tsan" IN_LIST A_LABELS)
    add_dependencies(TsanTests ${name})
  endif()
endfunction()

# brevia_fuzzer(NAME SOURCE <file> LIBS ...) : a libFuzzer target; its corpus is tests/fuzz/corpus/NAME.
function(brevia_fuzzer name)
  cmake_parse_arguments(A "" "SOURCE" "LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCE})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()
