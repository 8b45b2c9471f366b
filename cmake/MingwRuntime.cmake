# The shared C++ runtime of a mingw-w64 build, copied beside the programs that need it.

include_guard(GLOBAL)

# varnel_copy_mingw_runtime(<target>)
#
# After <target> is built, copies libstdc++-6.dll, libgcc_s_seh-1.dll and
# libwinpthread-1.dll, as the compiler finds them, into the folder of its file.
function(varnel_copy_mingw_runtime target)
  set(dlls "")
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
      # The compiler prints the bare name when its own folders lack it.
      find_file(found_${dll} ${dll} PATHS /usr/${CMAKE_LIBRARY_ARCHITECTURE} /usr/x86_64-w64-mingw32/lib
                NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
      set(found "${found_${dll}}")
    endif()
    if(NOT EXISTS "${found}")
      message(FATAL_ERROR "The C++ runtime's ${dll} was not found beside ${CMAKE_CXX_COMPILER}")
    endif()
    list(APPEND dlls "${found}")
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dlls} $<TARGET_FILE_DIR:${target}>
                     VERBATIM)
endfunction()
