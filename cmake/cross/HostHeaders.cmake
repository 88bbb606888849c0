# Header-only Debian packages in the MinGW cross-build. Their own CMake files
# point at /usr/include, which must not be searched when compiling for
# Windows (glibc's headers are there); only the package's own folder is
# linked into the build tree and offered as an imported target.
#   qv64k_host_headers(TARGET nlohmann_json::nlohmann_json FOLDERS nlohmann)
function(qv64k_host_headers)
  cmake_parse_arguments(H "" "TARGET" "FOLDERS" ${ARGN})
  if(TARGET ${H_TARGET})
    return()
  endif()
  set(stage ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${stage})
  foreach(folder ${H_FOLDERS})
    if(NOT EXISTS /usr/include/${folder})
      message(FATAL_ERROR "/usr/include/${folder} is missing: install its Debian -dev package")
    endif()
    if(NOT EXISTS ${stage}/${folder})
      file(CREATE_LINK /usr/include/${folder} ${stage}/${folder} SYMBOLIC)
    endif()
  endforeach()
  add_library(${H_TARGET} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${H_TARGET} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${stage})
endfunction()
