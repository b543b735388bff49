# Makes the reference service's update signing key pair once per build folder
# (the secret half never leaves it) and writes the source file that builds
# its public half into the launcher and the updater.
#   cmake -DTOOL=<nimbo-sign-update> [-DEMULATOR=<runner>] -DKEY=<secret key file>
#         -DOUT=<generated .cpp> -P make_update_key.cmake
if(NOT EXISTS "${KEY}.pub")
  execute_process(COMMAND ${EMULATOR} "${TOOL}" --new-key "${KEY}" RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nimbo-sign-update --new-key ${KEY} failed: ${status}")
  endif()
endif()
file(READ "${KEY}.pub" public_key)
string(STRIP "${public_key}" public_key)
if(NOT public_key MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "${KEY}.pub holds no public key")
endif()
file(WRITE "${OUT}" "// Made by the build from ${KEY}.pub: the update key trusted by default.
#include \"server/update_key.h\"

namespace nimbo::server {
std::string_view BuiltInUpdatePublicKey() { return \"${public_key}\"; }
}  // namespace nimbo::server
")
