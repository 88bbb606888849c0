# Included by the top-level CMakeLists.txt when QV64K_FUZZ is on, before any
# library, so every library gets the sanitizers; fuzz/CMakeLists.txt adds the
# fuzzers' coverage counters to the libraries that they exercise.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QV64K_FUZZ needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++-14")
endif()
add_compile_options(-fsanitize=address,undefined
                    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
