# cmake -DNM=<nm> -DPLUGIN=<file> -P CheckExports.cmake
# Fails when the plug-in's dynamic symbol table defines any symbol.
execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN}
                OUTPUT_VARIABLE defined ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PLUGIN}: ${errors}")
endif()
if(NOT defined STREQUAL "")
  message(FATAL_ERROR "${PLUGIN} exports symbols of its own:\n${defined}")
endif()
message(STATUS "${PLUGIN}: no symbols exported")
