# How a test that cannot run here is reported (tests/needs.py): its script
# exits with status 77, which every test of the calling directory declares
# as SKIP_RETURN_CODE, so that ctest shows it as "Not Run (Skipped)" and
# never as passed; and after its summary ctest prints what each skipped
# test needs (tests/skipped.py), since it shows their output nowhere else.
# GoogleTest's cases, listed only when ctest runs, skip by the pattern
# gtest_discover_tests gives them.
# KIND: the kind of tools/needs.txt that has all the directory's tests need.
function(declare_skips kind)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_tests_properties(${tests} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
       "set(CTEST_CUSTOM_POST_TEST \"\\\"${Python3_EXECUTABLE}\\\" "
       "\\\"${PROJECT_SOURCE_DIR}/tests/skipped.py\\\" \\\"${CMAKE_BINARY_DIR}\\\" ${kind}\")\n")
endfunction()
