brevia_fuzzer(fuzz_server_model_parameters SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_server_model_parameters.cpp
  LIBS Calloway Korrin Quillon Qt5::Core)
