include(${CMAKE_CURRENT_LIST_DIR}/../HostHeaders.cmake)
qv64k_host_headers(TARGET CLI11::CLI11 FOLDERS CLI)
set(CLI11_FOUND TRUE)
