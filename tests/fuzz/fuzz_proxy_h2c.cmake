brevia_fuzzer(fuzz_proxy_h2c SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_proxy_h2c.cpp LIBS GantryInternals)
# Its stand-in front door is a coroutine: clang 14's function-type checks are off, as for libGantry.
if(BREVIA_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(fuzz_proxy_h2c PRIVATE -fno-sanitize=function)
endif()
