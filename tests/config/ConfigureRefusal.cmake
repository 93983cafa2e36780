# SPDX-License-Identifier: BSD-2-Clause-Patent
# expect_configure_refusal(<-DNAME=VALUE> <expected>): the project's own
# configure step, in a scratch build directory under WORK_DIR, must stop on
# the setting with a message that holds `expected` (whitespace folded).
# Included by the setting tests, which define fail().
function(expect_configure_refusal setting expected)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/configure" -G Ninja "${setting}"
    RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  string(FIND "${error}" "${expected}" at)
  if(result EQUAL 0 OR at EQUAL -1)
    fail("configuring with ${setting} did not fail with its message: ${error}")
  endif()
endfunction()
