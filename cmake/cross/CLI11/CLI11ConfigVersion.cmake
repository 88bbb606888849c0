# The version check of the host's package.
include(/usr/share/cmake/CLI11/CLI11ConfigVersion.cmake)
