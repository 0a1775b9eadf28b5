# quorvel_imported_library(<Package> <target> <header> <library> [<Windows compile definition>])
# Finds a library by its header and name (on Windows the static copy in the
# dependency prefix, lib<library>.a, first) and defines the imported target,
# as a Find<Package>.cmake module needs.
function(quorvel_imported_library package target header library)
    string(TOUPPER "${package}" prefix)
    find_path(${prefix}_INCLUDE_DIR ${header})
    if(WIN32)
        find_library(${prefix}_LIBRARY NAMES lib${library}.a ${library})
    else()
        find_library(${prefix}_LIBRARY NAMES ${library})
    endif()
    include(FindPackageHandleStandardArgs)
    find_package_handle_standard_args(${package} REQUIRED_VARS ${prefix}_LIBRARY ${prefix}_INCLUDE_DIR)
    set(${package}_FOUND ${${package}_FOUND} PARENT_SCOPE)
    if(${package}_FOUND AND NOT TARGET ${target})
        add_library(${target} UNKNOWN IMPORTED)
        set_target_properties(${target} PROPERTIES
            IMPORTED_LOCATION "${${prefix}_LIBRARY}"
            INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_INCLUDE_DIR}")
        if(WIN32 AND ARGC GREATER 4)
            set_property(TARGET ${target} PROPERTY INTERFACE_COMPILE_DEFINITIONS ${ARGV4})
        endif()
    endif()
endfunction()
