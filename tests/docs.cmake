# The manual pages and the bash completion varnel-docs makes at build time
# (main/DocsMain.cpp): the pages read back by man and groff, the words the completion
# offers held to the parser, and the completion driven in bash.
if(NOT TARGET varnel_docs)
  return()
endif()
find_program(MAN_PROGRAM man)
find_program(GROFF_PROGRAM groff)
if(MAN_PROGRAM AND GROFF_PROGRAM)
  add_executable(docs_tests docs/ManPageTest.cpp)
  if(VARNEL_SANITIZE STREQUAL "thread")
    target_sources(docs_tests PRIVATE ${PROJECT_SOURCE_DIR}/support/ThreadSanitizerLibraries.cpp)
  endif()
  target_link_libraries(docs_tests PRIVATE varnelcli GTest::gtest_main)
  target_compile_definitions(docs_tests PRIVATE VARNEL_PLUGINS="${CMAKE_BINARY_DIR}/plugins"
                             VARNEL_DOCS_DIR="${VARNEL_DOCS_DIR}")
  add_dependencies(docs_tests varnel_docs_files)
  gtest_discover_tests(docs_tests DISCOVERY_TIMEOUT 60)
else()
  message(STATUS "man or groff not found: the manual pages are not read back (install man-db and groff-base)")
endif()
add_test(NAME BashCompletion COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/docs/completion-test.sh ${VARNEL_DOCS_DIR}/varnel)
