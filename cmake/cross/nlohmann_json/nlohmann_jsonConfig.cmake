include(${CMAKE_CURRENT_LIST_DIR}/../HostHeaders.cmake)
qv64k_host_headers(TARGET nlohmann_json::nlohmann_json FOLDERS nlohmann)
set(nlohmann_json_FOUND TRUE)
