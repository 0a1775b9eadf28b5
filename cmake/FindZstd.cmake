# Finds libzstd (Debian's libzstd-dev, or the static cross-built copy in the
# Windows dependency prefix) and defines Zstd::zstd.
include(${CMAKE_CURRENT_LIST_DIR}/ImportedLibrary.cmake)
quorvel_imported_library(Zstd Zstd::zstd zstd.h zstd)
