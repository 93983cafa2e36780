# SPDX-License-Identifier: BSD-2-Clause-Patent
# cmake -DFUZZER=<exe> -DCORPUS=<committed corpus> -DWORK_DIR=<scratch> -DRUNS=<n> -P RunFuzzTest.cmake
# The fuzzer's CTest run: every committed input once, then RUNS mutations
# from a fixed seed. New inputs go to a scratch corpus that is emptied first,
# so that no run starts from what an earlier one found: each run of the test
# does the same.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/corpus")
# libFuzzer's -runs counts the replay too: the empty input it starts with and
# every committed one. Without them in the count it would mutate nothing.
file(GLOB committed "${CORPUS}/*")
list(LENGTH committed replayed)
math(EXPR replayed "${replayed} + 1")
math(EXPR runs "${replayed} + ${RUNS}")
execute_process(
  COMMAND "${FUZZER}" -runs=${runs} -seed=1 -print_final_stats=1 "${WORK_DIR}/corpus" "${CORPUS}"
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE result ERROR_VARIABLE output)
message("${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input that broke it is in ${WORK_DIR}")
endif()
if(NOT output MATCHES "stat::number_of_executed_units: ${runs}\n")
  message(FATAL_ERROR "${FUZZER} did not run the ${replayed} inputs of the replay and ${RUNS} mutations")
endif()
