# Finds libsodium (Debian's libsodium-dev, or the static cross-built copy in
# the Windows dependency prefix) and defines Sodium::sodium.
find_path(SODIUM_INCLUDE_DIR sodium.h)
if(WIN32)
    find_library(SODIUM_LIBRARY NAMES libsodium.a sodium)
else()
    find_library(SODIUM_LIBRARY NAMES sodium)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Sodium REQUIRED_VARS SODIUM_LIBRARY SODIUM_INCLUDE_DIR)
if(Sodium_FOUND AND NOT TARGET Sodium::sodium)
    add_library(Sodium::sodium UNKNOWN IMPORTED)
    set_target_properties(Sodium::sodium PROPERTIES
        IMPORTED_LOCATION "${SODIUM_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${SODIUM_INCLUDE_DIR}")
    if(WIN32)
        # The static library must not be declared dllimport.
        set_property(TARGET Sodium::sodium PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1)
    endif()
endif()
