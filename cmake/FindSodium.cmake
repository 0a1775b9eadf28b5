# Finds libsodium (Debian's libsodium-dev, or the static cross-built copy in
# the Windows dependency prefix) and defines Sodium::sodium. The static
# library must not be declared dllimport: SODIUM_STATIC on Windows.
include(${CMAKE_CURRENT_LIST_DIR}/ImportedLibrary.cmake)
quorvel_imported_library(Sodium Sodium::sodium sodium.h sodium SODIUM_STATIC=1)
