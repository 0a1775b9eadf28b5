# Run at build time (cmake -P): a fresh key pair for the signed test build.
# PACK is the built quorvel-pack, DIR the folder for secret.key and the
# header test_public_key.h that defines QUORVEL_PUBLIC_KEY.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
execute_process(
    COMMAND "${PACK}" keygen "${DIR}/secret.key"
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
file(WRITE "${DIR}/test_public_key.h"
    "// Made by quorvel-pack keygen at build time; secret.key beside it signs.\n"
    "#define QUORVEL_PUBLIC_KEY \"${public_key}\"\n")
