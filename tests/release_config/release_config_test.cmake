# cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P release_config_test.cmake
#
# A release build (-DNIMBO_RELEASE=ON) must refuse the test addresses and the
# test key at configure time, naming each offending setting, and accept the
# operator's https addresses and key. The cases run against a small entry
# point that calls the same check as the project; one case configures the
# project itself, to show the check is wired in before anything else.
cmake_minimum_required(VERSION 3.22)

set(key "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")
set(good
    -DNIMBO_AD_SERVER_HOME=https://ads.example.com
    -DNIMBO_PORTAL_HOME=https://www.example.com
    -DNIMBO_IP_LOOKUP_URL=https://ip.example.com/json
    -DNIMBO_UPDATE_PUBLIC_KEY=${key})

set(failures 0)
file(REMOVE_RECURSE ${WORK_DIR})

# configure(<case> <source> PASS|FAIL "<must appear>;..." "<must not appear>;..." <args>...)
function(configure case source expect must must_not)
  set(binary ${WORK_DIR}/${case})
  file(MAKE_DIRECTORY ${binary})
  if(case STREQUAL "test_key_of_this_build")
    # The build folder's own reference key, as the build would have made it.
    file(WRITE ${binary}/keys/reference-update.key.pub "${key}\n")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${binary} -DNIMBO_SOURCE_DIR=${SOURCE_DIR} ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  set(ok TRUE)
  if(expect STREQUAL "PASS" AND NOT result EQUAL 0)
    set(ok FALSE)
    set(why "configure failed")
  elseif(expect STREQUAL "FAIL" AND result EQUAL 0)
    set(ok FALSE)
    set(why "configure passed")
  endif()
  foreach(fragment IN LISTS must)
    string(FIND "${text}" "${fragment}" at)
    if(at EQUAL -1)
      set(ok FALSE)
      set(why "no '${fragment}' in the output")
    endif()
  endforeach()
  foreach(fragment IN LISTS must_not)
    string(FIND "${text}" "${fragment}" at)
    if(NOT at EQUAL -1)
      set(ok FALSE)
      set(why "'${fragment}' in the output")
    endif()
  endforeach()
  if(ok)
    message(STATUS "ok   ${case}")
  else()
    message(STATUS "FAIL ${case}: ${why}\n${text}")
    math(EXPR n "${failures} + 1")
    set(failures ${n} PARENT_SCOPE)
  endif()
endfunction()

set(entry ${SOURCE_DIR}/tests/release_config/entry)
set(all_named "NIMBO_AD_SERVER_HOME must be;NIMBO_PORTAL_HOME must be;NIMBO_IP_LOOKUP_URL must be;NIMBO_UPDATE_PUBLIC_KEY is empty")

configure(defaults ${entry} FAIL "NIMBO_RELEASE=ON with the test settings;${all_named}" "release settings accepted"
          -DNIMBO_RELEASE=ON)
configure(test_build_defaults ${entry} PASS "release settings accepted" "" -DNIMBO_RELEASE=OFF)
configure(operator_values ${entry} PASS "release settings accepted" "must be;test key" -DNIMBO_RELEASE=ON ${good})
# The update server may stay on FTP: its packages carry the update key's signature.
configure(update_server_ftps ${entry} PASS "release settings accepted" "" -DNIMBO_RELEASE=ON ${good}
          -DNIMBO_UPDATE_SERVER_URL=ftps://updates.example.com/)
configure(update_server_http ${entry} FAIL "NIMBO_UPDATE_SERVER_URL must be" "NIMBO_PORTAL_HOME must be"
          -DNIMBO_RELEASE=ON ${good} -DNIMBO_UPDATE_SERVER_URL=http://updates.example.com/)
configure(update_server_account ${entry} FAIL "NIMBO_UPDATE_SERVER_URL must be" ""
          -DNIMBO_RELEASE=ON ${good} -DNIMBO_UPDATE_SERVER_URL=ftp://user:secret@updates.example.com/)
configure(one_http_page ${entry} FAIL "NIMBO_PORTAL_HOME must be"
          "NIMBO_AD_SERVER_HOME must be;NIMBO_IP_LOOKUP_URL must be;NIMBO_UPDATE_PUBLIC_KEY"
          -DNIMBO_RELEASE=ON ${good} -DNIMBO_PORTAL_HOME=http://www.example.com)
configure(upper_case_scheme ${entry} FAIL "NIMBO_AD_SERVER_HOME must be" ""
          -DNIMBO_RELEASE=ON ${good} -DNIMBO_AD_SERVER_HOME=HTTPS://ads.example.com)
configure(scheme_without_host ${entry} FAIL "NIMBO_IP_LOOKUP_URL must be" ""
          -DNIMBO_RELEASE=ON ${good} -DNIMBO_IP_LOOKUP_URL=https:///json)
configure(address_with_account ${entry} FAIL "NIMBO_AD_SERVER_HOME must be" ""
          -DNIMBO_RELEASE=ON ${good} -DNIMBO_AD_SERVER_HOME=https://evil.example@ads.example.com)
configure(https_in_the_path_only ${entry} FAIL "NIMBO_PORTAL_HOME must be" ""
          -DNIMBO_RELEASE=ON ${good} -DNIMBO_PORTAL_HOME=http://x.example/https://www.example.com)
configure(no_key ${entry} FAIL "NIMBO_UPDATE_PUBLIC_KEY is empty" "NIMBO_PORTAL_HOME must be"
          -DNIMBO_RELEASE=ON ${good} -DNIMBO_UPDATE_PUBLIC_KEY=)
configure(test_key_of_this_build ${entry} FAIL "NIMBO_UPDATE_PUBLIC_KEY is this build folder's test key" ""
          -DNIMBO_RELEASE=ON ${good})
# The project itself stops at the check with the default constants.
configure(project_defaults ${SOURCE_DIR} FAIL "NIMBO_RELEASE=ON with the test settings;${all_named}" ""
          -DNIMBO_RELEASE=ON -DNIMBO_BUILD_TESTS=OFF -DNIMBO_BUILD_BENCHMARKS=OFF)

file(REMOVE_RECURSE ${WORK_DIR})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} release configuration case(s) failed")
endif()
