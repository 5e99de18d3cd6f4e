# Writes the build values of the version line and the build stamp: commit and build time (UTC).
execute_process(COMMAND git -C ${SRC} rev-parse --short=7 HEAD OUTPUT_VARIABLE commit
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR commit STREQUAL "")
  set(commit "0000000")
endif()
execute_process(COMMAND git -C ${SRC} rev-parse HEAD OUTPUT_VARIABLE full
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc_full)
if(NOT rc_full EQUAL 0 OR NOT full MATCHES "^[0-9a-f]+$")
  set(full "")
endif()
string(TIMESTAMP stamp "%d.%m %H:%M" UTC)
string(TIMESTAMP epoch "%s" UTC)
set(content "// Generated at build time; do not edit.\n#pragma once\n#define VX_COMMIT \"${commit}\"\n#define VX_BUILD_TIME \"${stamp}\"\n#define VX_COMMIT_FULL \"${full}\"\n#define VX_BUILD_EPOCH ${epoch}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
# Only the commit decides whether the file changes, so a rebuild without a new
# commit does not relink everything.
string(REGEX MATCH "VX_COMMIT \"[0-9a-f]+\"" old_commit "${old}")
if(NOT old_commit STREQUAL "VX_COMMIT \"${commit}\"" OR NOT old MATCHES "VX_BUILD_EPOCH")
  file(WRITE ${OUT} "${content}")
endif()
