# A load program, not a Google Benchmark: the account models of the REST back end over HTTP: the list of
# many users, a group rename reaching many group streams, and API tokens created and deleted by requests.
add_executable(AccountModelsLoad ${CMAKE_CURRENT_SOURCE_DIR}/AccountModelsLoad.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/RestLoadSetup.cpp
  ${PROJECT_SOURCE_DIR}/tests/Calloway/models/accounts/StreamReader.cpp)
target_include_directories(AccountModelsLoad PRIVATE ${PROJECT_SOURCE_DIR}/tests/Calloway/models/accounts)
target_link_libraries(AccountModelsLoad PRIVATE BreviaCallowayTestSupport Calloway Korrin Qt5::Core)
target_compile_definitions(AccountModelsLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
