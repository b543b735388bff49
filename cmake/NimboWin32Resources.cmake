# Resource helpers of the Windows build (windres). NimboPayloads.cmake maps
# nimbo_embed_payloads and nimbo_set_file_version onto these on Windows, so a
# CMake file names payloads and versions the same way for both builds.
#
#   nimbo_win32_payloads(<target> NAME1 file1 [NAME2 file2 ...] [DEPENDS tgt...])
#     Each file becomes an RCDATA resource named NAME (FindResourceW(module,
#     L"NAME", RT_RCDATA); resource names are upper-case, lookups ignore case).
#
#   nimbo_win32_version(<target> VERSION a.b.c.d)
#     A VERSIONINFO resource (FILEVERSION and the "FileVersion" string of the
#     Korean / Unicode block 041204B0 and of the neutral block 000004B0), what
#     GetFileVersionInfoW + VerQueryValueW read back.
#
#   nimbo_win32_app_resources(<target> ICON file.ico [MANIFEST])
#     The program's icon (resource id 1, so Explorer and shortcuts show it) and,
#     with MANIFEST, the manifest: administrator rights, per-monitor DPI
#     awareness v2, common controls 6 and the systems from Windows 7 on.
include_guard(GLOBAL)

set(NIMBO_WIN32_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

# A path as a windres string: forward slashes, nothing to escape.
function(_nimbo_rc_path out path)
  if(path MATCHES "[\"\n]")
    message(FATAL_ERROR "resource file path '${path}' holds a quote or line break")
  endif()
  string(REPLACE "\\" "/" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Adds one generated .rc file to the target. Each call writes its own file.
function(_nimbo_add_rc target kind content depends)
  get_property(call TARGET ${target} PROPERTY NIMBO_RC_CALLS)
  if(NOT call)
    set(call 0)
  endif()
  math(EXPR next_call "${call} + 1")
  set_property(TARGET ${target} PROPERTY NIMBO_RC_CALLS ${next_call})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_${kind}_${call}.rc")
  file(GENERATE OUTPUT "${out}" CONTENT "// Generated for ${target}; do not edit.\n${content}")
  target_sources(${target} PRIVATE "${out}")
  # windres reads the named files itself: rebuild the resources when one changes.
  set_source_files_properties("${out}" PROPERTIES GENERATED TRUE OBJECT_DEPENDS "${depends}")
endfunction()

function(nimbo_win32_payloads target)
  cmake_parse_arguments(P "" "" "DEPENDS" ${ARGN})
  set(pairs ${P_UNPARSED_ARGUMENTS})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "nimbo_win32_payloads(${target}): give NAME file pairs")
  endif()
  set(text "")
  set(files "")
  while(pairs)
    list(POP_FRONT pairs name file)
    if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "nimbo_win32_payloads(${target}): payload name '${name}' is not a plain identifier")
    endif()
    string(TOUPPER "${name}" name)
    if(NOT file MATCHES "^\\$<" AND NOT IS_ABSOLUTE "${file}")
      set(file "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endif()
    _nimbo_rc_path(rc_file "${file}")
    list(APPEND files "${file}")
    string(APPEND text "${name} RCDATA \"${rc_file}\"\n")
  endwhile()
  _nimbo_add_rc(${target} payloads "${text}" "${files}")
  if(P_DEPENDS)
    add_dependencies(${target} ${P_DEPENDS})
  endif()
endfunction()

function(nimbo_win32_version target)
  cmake_parse_arguments(V "" "VERSION" "" ${ARGN})
  if(NOT V_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "nimbo_win32_version(${target}): '${V_VERSION}' is not four numbers")
  endif()
  set(commas "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},${CMAKE_MATCH_4}")
  foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    if(part GREATER 65535)
      message(FATAL_ERROR "nimbo_win32_version(${target}): '${V_VERSION}' has a part above 65535")
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(file_type "0x2L")  # VFT_DLL
  else()
    set(file_type "0x1L")  # VFT_APP
  endif()
  set(strings "")
  foreach(pair "FileVersion|${V_VERSION}" "ProductVersion|${V_VERSION}"
               "ProductName|Nimbo" "FileDescription|${target}"
               "OriginalFilename|$<TARGET_FILE_NAME:${target}>" "CompanyName|Mivex")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 value)
    string(APPEND strings "      VALUE \"${key}\", \"${value}\"\n")
  endforeach()
  _nimbo_add_rc(${target} version
"1 VERSIONINFO
FILEVERSION ${commas}
PRODUCTVERSION ${commas}
FILEFLAGSMASK 0x3fL
FILEFLAGS 0x0L
FILEOS 0x40004L
FILETYPE ${file_type}
FILESUBTYPE 0x0L
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"041204B0\"
    BEGIN
${strings}    END
    BLOCK \"000004B0\"
    BEGIN
${strings}    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x412, 1200, 0x0, 1200
  END
END
" "")
endfunction()

function(nimbo_win32_app_resources target)
  cmake_parse_arguments(A "MANIFEST" "ICON" "" ${ARGN})
  set(text "")
  set(depends "")
  if(A_ICON)
    if(NOT IS_ABSOLUTE "${A_ICON}")
      set(A_ICON "${CMAKE_CURRENT_SOURCE_DIR}/${A_ICON}")
    endif()
    _nimbo_rc_path(icon "${A_ICON}")
    string(APPEND text "1 ICON \"${icon}\"\n")
    list(APPEND depends "${A_ICON}")
  endif()
  if(A_MANIFEST)
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${NIMBO_WIN32_RESOURCES_DIR}/app.manifest.in ${manifest} @ONLY)
    _nimbo_rc_path(rc_manifest "${manifest}")
    # CREATEPROCESS_MANIFEST_RESOURCE_ID (1) of type RT_MANIFEST (24).
    string(APPEND text "1 24 \"${rc_manifest}\"\n")
    list(APPEND depends "${manifest}")
  endif()
  _nimbo_add_rc(${target} app "${text}" "${depends}")
endfunction()
