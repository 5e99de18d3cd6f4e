# The key the update check trusts. A release build keeps the key written in the program; a build
# with tests makes its own minisign pair here once, so the tests can sign update feeds, and
# compiles its public half in instead. Without minisign the tests that sign skip.
option(VX_UPDATE_TEST_KEY "Trust a key pair made at configure time (test builds only)" ${VX_TESTS})
set(VX_UPDATE_KEY_DIR "")
if(VX_UPDATE_TEST_KEY)
  find_program(VX_MINISIGN minisign)
  if(VX_MINISIGN)
    set(key_dir ${CMAKE_BINARY_DIR}/update_key)
    if(NOT EXISTS ${key_dir}/minisign.pub OR NOT EXISTS ${key_dir}/minisign.key)
      file(MAKE_DIRECTORY ${key_dir})
      file(REMOVE ${key_dir}/minisign.pub ${key_dir}/minisign.key)
      execute_process(COMMAND ${VX_MINISIGN} -G -W -p ${key_dir}/minisign.pub -s ${key_dir}/minisign.key
                      RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(EXISTS ${key_dir}/minisign.pub)
      file(STRINGS ${key_dir}/minisign.pub key_lines)
      list(GET key_lines 1 key_text)
      set_source_files_properties(${CMAKE_SOURCE_DIR}/src/core/update/minisign.cpp PROPERTIES
        COMPILE_DEFINITIONS "VX_UPDATE_PUBLIC_KEY=\"${key_text}\"")
      set(VX_UPDATE_KEY_DIR ${key_dir})
    endif()
  endif()
endif()
