# cmake -DFUZZER=<exe> -DCORPUS=<committed corpus> -DWORK_DIR=<scratch> -DRUNS=<n> -P RunFuzzTest.cmake
# The fuzzer's CTest run: every committed input once, then RUNS mutations
# from a fixed seed. New inputs go to a scratch corpus that is emptied first,
# so that no run starts from what an earlier one found: each run of the test
# does the same.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/corpus")
execute_process(
  COMMAND "${FUZZER}" -runs=${RUNS} -seed=1 -print_final_stats=1 "${WORK_DIR}/corpus" "${CORPUS}"
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input that broke it is in ${WORK_DIR}")
endif()
