# The thread-using tests that scripts/tsan runs, in a program of their own
# (tsan_tests): the test files of tests/storage and tests/securedb that hold
# one of the suites TULMORA_TSAN_SUITES names, with the helpers of those
# folders. The ThreadSanitizer build then compiles the two libraries and
# these files, not every test of the two folders.
set(TULMORA_TSAN_SUITES "SecretMemory;CellBatchTest;RecordTextsTest;DatabaseMacTest;FreedMemoryTest"
    CACHE STRING "Test suites of tests/storage and tests/securedb built into tsan_tests")

set(_tsan_sources "")
foreach(_folder storage securedb)
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${_folder}/*_test.cpp)
  list(FILTER _tests EXCLUDE REGEX ".*_ui_test\\.cpp$")
  foreach(_file ${_tests})
    file(STRINGS ${_file} _cases REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    foreach(_suite ${TULMORA_TSAN_SUITES})
      if(_cases MATCHES "(^|;)[A-Z_]+\\(${_suite},")
        list(APPEND _tsan_sources ${_file})
        break()
      endif()
    endforeach()
  endforeach()
  file(GLOB_RECURSE _helpers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${_folder}/*_helpers.cpp)
  list(APPEND _tsan_helpers ${_helpers})
endforeach()
if(NOT _tsan_sources)
  message(FATAL_ERROR "no test file holds the suites ${TULMORA_TSAN_SUITES}")
endif()

_tulmora_test_target(tsan_tests "${_tsan_sources};${_tsan_helpers}" GTest::gtest_main tulmora_securedb)
add_dependencies(tsan_tests freed_memory_faults other_allocator heap_rerun hand_over_realloc
  secret_free_probe)
if(TARGET tulmora_fake_pkcs11)
  add_dependencies(tsan_tests tulmora_fake_pkcs11)
endif()
gtest_discover_tests(tsan_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "TULMORA_TEST_BINARY=$<TARGET_FILE:tsan_tests>")
