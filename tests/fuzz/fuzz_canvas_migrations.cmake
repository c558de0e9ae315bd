brevia_fuzzer(fuzz_canvas_migrations SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_canvas_migrations.cpp LIBS Quillon Korrin Qt5::Core)
