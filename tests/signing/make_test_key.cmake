# Run at build time (cmake -P): fresh key pairs for the signed test build.
# PACK is the built quorvel-pack, DIR the folder for secret.key, next.key
# (the key a publisher moves to) and the header test_public_key.h that
# defines QUORVEL_PUBLIC_KEY and QUORVEL_NEXT_PUBLIC_KEY.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")

function(make_key file result)
    execute_process(
        COMMAND "${PACK}" keygen "${file}"
        OUTPUT_VARIABLE public_key
        ERROR_VARIABLE keygen_messages
        RESULT_VARIABLE keygen_status)
    string(STRIP "${public_key}" public_key)
    if(NOT keygen_status EQUAL 0 OR NOT public_key MATCHES "^[0-9a-f]+$")
        message(FATAL_ERROR "quorvel-pack keygen failed (${keygen_status}): ${keygen_messages}")
    endif()
    string(LENGTH "${public_key}" key_length)
    if(NOT key_length EQUAL 64)
        message(FATAL_ERROR "quorvel-pack keygen printed no 64-digit public key")
    endif()
    set(${result} "${public_key}" PARENT_SCOPE)
endfunction()

make_key("${DIR}/secret.key" public_key)
make_key("${DIR}/next.key" next_public_key)
file(WRITE "${DIR}/test_public_key.h"
    "// Made by quorvel-pack keygen at build time; secret.key and next.key beside it sign.\n"
    "#define QUORVEL_PUBLIC_KEY \"${public_key}\"\n"
    "#define QUORVEL_NEXT_PUBLIC_KEY \"${next_public_key}\"\n")
