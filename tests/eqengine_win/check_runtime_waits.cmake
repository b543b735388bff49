# Checks that the engine library holds none of the compiler runtime's shared
# wait pool (std::__detail::__waiter_pool_base), which is behind
# std::atomic::wait, std::counting_semaphore, std::latch, std::barrier and
# std::stop_callback. Without a futex, as with MinGW on Windows, that pool
# checks a value and then sleeps on a condition variable that a waker signals
# without the pool's lock: a wake-up that falls in between is lost and the
# waiter sleeps for good. The engine's configuration watcher once stopped
# through a std::stop_callback and so, now and then, hung an unlocking audio
# service for good.
#
# First proves the check itself: a probe that waits on a semaphore and
# registers a stop callback must be caught.
#
#   cmake -DNM=... -DCXX=... -DLIBRARY=... -DWORK=... -P check_runtime_waits.cmake
cmake_minimum_required(VERSION 3.22)

function(find_wait_pool file result)
  execute_process(COMMAND ${NM} ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${file} failed")
  endif()
  string(REGEX MATCHALL "[^\n]*__waiter_pool[^\n]*" found "${listing}")
  list(LENGTH found count)
  set(${result} ${count} PARENT_SCOPE)
  set(${result}_lines "${found}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/probe.cpp [=[
#include <semaphore>
#include <stop_token>
void Acquire(std::binary_semaphore& done) { done.acquire(); }
void Register(std::stop_token stop) { std::stop_callback callback(stop, [] {}); }
]=])
execute_process(COMMAND ${CXX} -std=c++20 -O2 -c ${WORK}/probe.cpp -o ${WORK}/probe.o RESULT_VARIABLE probe_status
                ERROR_VARIABLE probe_error)
if(NOT probe_status EQUAL 0)
  message(FATAL_ERROR "cannot compile the probe with ${CXX}:\n${probe_error}")
endif()
find_wait_pool(${WORK}/probe.o probe)
if(probe EQUAL 0)
  message(FATAL_ERROR "the check misses the runtime's wait pool in the probe")
endif()

find_wait_pool(${LIBRARY} library)
if(NOT library EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} uses the runtime's wait pool, whose wake-ups can be lost:\n${library_lines}")
endif()
message(STATUS "no use of the runtime's wait pool in ${LIBRARY}; the probe shows the check finds it")
