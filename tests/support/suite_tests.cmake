# Read by CTest before it runs the tests (the TEST_INCLUDE_FILES of the
# tests folder, written by tulmora_add_suite_tests in tests/CMakeLists.txt):
# lists the test program's suites and adds one CTest test per suite, named
# "<Suite>.*", that runs the suite's cases in one process.
#
# A test program without windows starts in about 0.7 processor seconds
# under the sanitizers (their start, and the leak check's look through the
# program's data at exit), more than most of its cases take; a process per
# suite in place of one per case spares some 700 processor seconds of a run.
# (Each window test still runs alone, on its own X server.) The list is
# made again only when the program is newer than it.
#
# A suite runs through support/run_whole_suite, which fails it when its
# process ends before the last case (a case that calls exit(0) would
# otherwise leave the rest unrun and the suite passed).
#
# Set by the including file: _program, _workdir, _env, _list.
if(NOT EXISTS "${_program}")
  add_test("${_program}_NOT_BUILT" "${_program}")
  return()
endif()
if(NOT EXISTS "${_list}" OR "${_program}" IS_NEWER_THAN "${_list}")
  execute_process(COMMAND "${_program}" --gtest_list_tests --gtest_also_run_disabled_tests
    WORKING_DIRECTORY "${_workdir}" TIMEOUT 60
    OUTPUT_VARIABLE _output ERROR_VARIABLE _error RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "${_program} could not list its tests (${_result}):\n${_output}\n${_error}")
  endif()
  string(REPLACE ";" "\\;" _output "${_output}")
  string(REPLACE "\n" ";" _lines "${_output}")
  set(_suites "")
  foreach(_line IN LISTS _lines)
    # A suite's line starts in the first column and ends with a full stop
    # (a typed suite's is followed by a comment).
    if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      list(APPEND _suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${_list}" "${_suites}")
endif()
file(READ "${_list}" _suites)
foreach(_suite IN LISTS _suites)
  add_test("${_suite}.*" "${CMAKE_CURRENT_LIST_DIR}/run_whole_suite" "${_program}"
    "--gtest_filter=${_suite}.*" --gtest_also_run_disabled_tests)
  set_tests_properties("${_suite}.*" PROPERTIES WORKING_DIRECTORY "${_workdir}"
    ENVIRONMENT "${_env}")
endforeach()
