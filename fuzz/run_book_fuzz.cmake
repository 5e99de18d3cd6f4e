# The books fuzz test: seeds made by python's sqlite3, the caches the load makes of them
# added as seeds, then a short deterministic run over all of them (new inputs go to a
# directory of their own, so the seeds stay as made).
file(REMOVE_RECURSE ${SEEDS} ${SEEDS}-new)
file(MAKE_DIRECTORY ${SEEDS}-new)
execute_process(COMMAND python3 ${MAKE} ${SEEDS} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "the seeds could not be made: ${made}")
endif()
set(ENV{BOOK_FUZZ_CACHES} ${SEEDS})
execute_process(COMMAND ${FUZZ} -runs=0 ${SEEDS} RESULT_VARIABLE cached)
unset(ENV{BOOK_FUZZ_CACHES})
if(NOT cached EQUAL 0)
  message(FATAL_ERROR "the seeds did not load: ${cached}")
endif()
execute_process(COMMAND ${FUZZ} -runs=600 -seed=1 -max_len=70000 ${SEEDS}-new ${SEEDS}
                RESULT_VARIABLE fuzzed)
if(NOT fuzzed EQUAL 0)
  message(FATAL_ERROR "book_fuzz failed: ${fuzzed}")
endif()
