# Finds libdeflate (Debian's libdeflate-dev, or the static cross-built copy
# in the Windows dependency prefix) and defines Deflate::deflate.
include(${CMAKE_CURRENT_LIST_DIR}/ImportedLibrary.cmake)
quorvel_imported_library(Deflate Deflate::deflate libdeflate.h deflate)
