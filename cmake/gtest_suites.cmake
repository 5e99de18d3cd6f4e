# Run by ctest for one test program: registers one ctest test per GoogleTest
# suite. A process per suite rather than per test keeps the cost of starting a
# sanitizer-built program (hundreds of milliseconds) from dominating the run,
# while suites still run side by side under `ctest -j`.
#
# Expects vx_binary, vx_prefix and vx_workdir to be set by the including file.
execute_process(COMMAND "${vx_binary}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_err RESULT_VARIABLE listing_rc
  WORKING_DIRECTORY "${vx_workdir}")
if(NOT listing_rc EQUAL 0)
  # Register the failing listing itself so that the run reports it instead of
  # silently running nothing from this program.
  add_test("${vx_prefix}.listing" "${vx_binary}" --gtest_list_tests)
  set_tests_properties("${vx_prefix}.listing" PROPERTIES WORKING_DIRECTORY "${vx_workdir}")
  return()
endif()
# Parameter comments ("# GetParam() = ...") may hold brackets and semicolons,
# which CMake lists do not survive.
string(REGEX REPLACE "#[^\n]*" "" listing "${listing}")
string(REGEX MATCHALL "(^|\n)[^ \n][^\n]*" suite_lines "${listing}")
foreach(line IN LISTS suite_lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^(.+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${vx_prefix}.${suite}" "${vx_binary}" "--gtest_filter=${suite}.*")
    set_tests_properties("${vx_prefix}.${suite}" PROPERTIES
      WORKING_DIRECTORY "${vx_workdir}" TIMEOUT 900)
  endif()
endforeach()
