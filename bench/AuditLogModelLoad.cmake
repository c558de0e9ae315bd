# A load program: the audit log model of the REST API over HTTP, on a PostgreSQL database of the test
# cluster (run it as "scripts/pg-cluster run build/bench/AuditLogModelLoad").
add_executable(AuditLogModelLoad ${CMAKE_CURRENT_SOURCE_DIR}/AuditLogModelLoad.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/RestLoadSetup.cpp)
target_link_libraries(AuditLogModelLoad PRIVATE BreviaCallowayTestSupport Calloway Korrin Qt5::Core Qt5::Sql)
target_compile_definitions(AuditLogModelLoad PRIVATE BREVIA_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
