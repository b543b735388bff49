# Checks that the engine library holds no aligned 256-bit vector move with a
# stack or frame base (vmovaps/vmovapd/vmovdqa ... (%rsp) or (%rbp)):
# mingw-w64's GCC aligns the Win64 stack to 16 bytes only, so such a move can
# fault on a real machine even where wine lets it pass.
#
# First proves the check itself: a probe with an aligned spill, assembled
# without and with the engine's assembler options, must be caught without
# them and pass with them.
#
#   cmake -DOBJDUMP=... -DCC=... -DOPTIONS=... -DLIBRARY=... -DWORK=... -P check_vector_moves.cmake
cmake_minimum_required(VERSION 3.22)

set(aligned_stack_move "vmov(aps|apd|dqa|dqa32|dqa64)[ \t]+[^\n]*(%ymm[0-9]+,[^\n]*\\(%r[sb]p\\)|\\(%r[sb]p\\)[^\n]*,[ \t]*%ymm[0-9]+)")

function(count_aligned_moves file result)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${file}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${file} failed")
  endif()
  string(REGEX MATCHALL "${aligned_stack_move}" found "${listing}")
  list(LENGTH found count)
  set(${result} ${count} PARENT_SCOPE)
  set(${result}_lines "${found}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/probe.s "  .text\n  .globl probe\nprobe:\n  vmovaps %ymm0, 32(%rsp)\n  vmovapd 64(%rbp), %ymm1\n  vmovdqa %ymm2, (%rsp)\n  ret\n")
separate_arguments(option_list UNIX_COMMAND "${OPTIONS}")
execute_process(COMMAND ${CC} -c ${WORK}/probe.s -o ${WORK}/probe_plain.o RESULT_VARIABLE plain_status)
execute_process(COMMAND ${CC} ${option_list} -c ${WORK}/probe.s -o ${WORK}/probe_engine.o RESULT_VARIABLE engine_status)
if(NOT plain_status EQUAL 0 OR NOT engine_status EQUAL 0)
  message(FATAL_ERROR "cannot assemble the probe with ${CC} (${OPTIONS})")
endif()
count_aligned_moves(${WORK}/probe_plain.o plain)
if(NOT plain EQUAL 3)
  message(FATAL_ERROR "the check misses aligned stack moves: found ${plain} of 3 in the probe")
endif()
count_aligned_moves(${WORK}/probe_engine.o engine)
if(NOT engine EQUAL 0)
  message(FATAL_ERROR "the engine's assembler options (${OPTIONS}) leave aligned stack moves: ${engine_lines}")
endif()

count_aligned_moves(${LIBRARY} library)
if(NOT library EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} holds ${library} aligned 256-bit stack moves:\n${library_lines}")
endif()
message(STATUS "no aligned 256-bit stack moves in ${LIBRARY}; the probe shows the check finds them")
