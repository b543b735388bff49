# The build constants of the settings (src/common/settings.h) and the kind of
# build. A release build (-DNIMBO_RELEASE=ON) runs on these constants, which
# only values under HKEY_LOCAL_MACHINE\SOFTWARE\Nimbo override; a test build
# (the default) lets NIMBO_* environment variables override them. The option
# NIMBO_RELEASE itself is in the top-level CMakeLists.txt.
#
#   nimbo_settings_constants(<target>)   gives <target> the generated header
#                                         settings_constants.h
#   nimbo_check_release_settings()        stops the configuration of a release
#                                         build whose constants are the test ones
set(NIMBO_AD_SERVER_HOME "http://127.0.0.1:18080" CACHE STRING "root of the operator's ad-page and configuration server")
set(NIMBO_PORTAL_HOME "http://127.0.0.1:18080" CACHE STRING "root of the portal web site")
set(NIMBO_IP_LOOKUP_URL "http://127.0.0.1:18080/json" CACHE STRING "public-address lookup")
set(NIMBO_TEST_NETWORK_IP "203.0.113.7" CACHE STRING "the operator's test-network address")
set(NIMBO_UPDATE_SERVER_URL "ftp://127.0.0.1:18021/" CACHE STRING "base address of the update file server (no account in it)")

# A release build runs elevated and shows the service's pages with the power
# to drive the launcher, so everything it talks to for pages and commands must
# be authenticated: the server and page addresses are https:// (a plain-HTTP
# answer could name any page and grow the commands' origins), and the update
# key is the operator's (an empty NIMBO_UPDATE_PUBLIC_KEY means the reference
# service's test key, whose secret half lies in every build folder).
#
# The update server may stay on FTP (ftp://, ftps:// or https://): a package is
# taken only with a detached signature made by the update key over its name and
# version, and only when its version is newer than the running one, so whoever
# answers in its place can withhold an update but never give one.
#
# Every offending setting is named in one message, so one reconfiguration fixes
# them all.
function(nimbo_check_release_settings)
  set(problems "")
  foreach(name NIMBO_AD_SERVER_HOME NIMBO_PORTAL_HOME NIMBO_IP_LOOKUP_URL)
    if(NOT "${${name}}" MATCHES "^https://[^/?#@]+([/?#].*)?$")
      string(APPEND problems "\n  ${name} must be an https:// address without an account (it is '${${name}}')")
    endif()
  endforeach()
  if(NOT "${NIMBO_UPDATE_SERVER_URL}" MATCHES "^(ftp|ftps|https)://[^/?#@]+([/?#].*)?$")
    string(APPEND problems
           "\n  NIMBO_UPDATE_SERVER_URL must be an ftp://, ftps:// or https:// address without an account (it is '${NIMBO_UPDATE_SERVER_URL}')")
  endif()
  set(test_key_file ${CMAKE_BINARY_DIR}/keys/reference-update.key.pub)
  set(test_key "")
  if(EXISTS ${test_key_file})
    file(READ ${test_key_file} test_key)
    string(STRIP "${test_key}" test_key)
  endif()
  if("${NIMBO_UPDATE_PUBLIC_KEY}" STREQUAL "")
    string(APPEND problems
           "\n  NIMBO_UPDATE_PUBLIC_KEY is empty: the programs would trust the reference service's test key; "
           "give the public half of the operator's update key (nimbo-sign-update --new-key writes it)")
  elseif(NOT test_key STREQUAL "" AND "${NIMBO_UPDATE_PUBLIC_KEY}" STREQUAL "${test_key}")
    string(APPEND problems "\n  NIMBO_UPDATE_PUBLIC_KEY is this build folder's test key (${test_key_file})")
  endif()
  if(NOT problems STREQUAL "")
    message(FATAL_ERROR "NIMBO_RELEASE=ON with the test settings:${problems}\n"
                        "Pass the operator's values with -D<NAME>=<value> (docs/operators.md).")
  endif()
endfunction()

# Writes <out_dir>/settings_constants.h; release: true or false.
function(nimbo_settings_constants_header out_dir release)
  file(CONFIGURE OUTPUT ${out_dir}/settings_constants.h CONTENT
"// Made by the build (cmake/NimboSettings.cmake): the settings' build constants.
#pragma once

namespace nimbo::common::settings_constants {
inline constexpr bool kReleaseBuild = ${release};
inline constexpr const char* kAdServerHome = \"@NIMBO_AD_SERVER_HOME@\";
inline constexpr const char* kPortalHome = \"@NIMBO_PORTAL_HOME@\";
inline constexpr const char* kIpLookupUrl = \"@NIMBO_IP_LOOKUP_URL@\";
inline constexpr const char* kTestNetworkIP = \"@NIMBO_TEST_NETWORK_IP@\";
inline constexpr const char* kUpdateServerURL = \"@NIMBO_UPDATE_SERVER_URL@\";
}  // namespace nimbo::common::settings_constants
" @ONLY)
endfunction()

function(nimbo_settings_constants target)
  foreach(name NIMBO_AD_SERVER_HOME NIMBO_PORTAL_HOME NIMBO_IP_LOOKUP_URL NIMBO_TEST_NETWORK_IP NIMBO_UPDATE_SERVER_URL)
    # The constants become C++ string literals.
    if("${${name}}" MATCHES "[\" \\\\]")
      message(FATAL_ERROR "${name} must be printable ASCII without blanks, quotes or backslashes: '${${name}}'")
    endif()
  endforeach()
  if(NIMBO_RELEASE)
    set(release true)
  else()
    set(release false)
  endif()
  set(out_dir ${CMAKE_BINARY_DIR}/generated/settings)
  nimbo_settings_constants_header(${out_dir} ${release})
  target_include_directories(${target} PRIVATE ${out_dir})
  if(NIMBO_RELEASE)
    message(STATUS "Release build: settings from the build constants and HKLM\\SOFTWARE\\Nimbo only")
  endif()
endfunction()
