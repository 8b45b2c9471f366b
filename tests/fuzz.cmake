# Fuzz targets. Each is built as a replay program that runs it over its corpus (kept
# inputs, those that once crashed among them) in every test run; with VARNEL_FUZZ=ON
# (clang) it is also built as a libFuzzer program for scripts/fuzz.sh, which fuzzes
# every target of this list. Leaks that lie inside the image libraries are listed, with
# the reason, in fuzz/lsan.supp.
set(fuzz_targets render taglist registry commandline imagefile)
set(fuzz_source_render fuzz/FuzzRender.cpp)
set(fuzz_source_taglist fuzz/FuzzTagList.cpp)
set(fuzz_source_registry fuzz/FuzzRegistry.cpp)
set(fuzz_source_commandline fuzz/FuzzCommandLine.cpp)
set(fuzz_source_imagefile fuzz/FuzzImageFile.cpp)
# The app's targets drive varnel's own code in process; there is no varnel in a
# cross-build.
set(fuzz_app_targets commandline imagefile)

foreach(target ${fuzz_targets})
  set(libraries varneltool)
  set(sources ${fuzz_source_${target}})
  if(target IN_LIST fuzz_app_targets)
    if(NOT TARGET varnelcli)
      continue()
    endif()
    list(APPEND libraries varnelcli)
    if(VARNEL_SANITIZE STREQUAL "thread")
      list(APPEND sources ${PROJECT_SOURCE_DIR}/support/ThreadSanitizerLibraries.cpp)
    endif()
  endif()
  add_executable(replay_${target} ${sources} fuzz/ReplayMain.cpp)
  target_link_libraries(replay_${target} PRIVATE ${libraries})
  add_test(NAME fuzz_replay_${target} COMMAND replay_${target} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target})
  set(environment LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/lsan.supp)
  if(target STREQUAL "imagefile")
    # The suppressed leak is found by its frame in the image library, which only the slow
    # unwinder sees past the C++ runtime of a g++ build.
    list(APPEND environment ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0)
  endif()
  set_tests_properties(fuzz_replay_${target} PROPERTIES ENVIRONMENT "${environment}")
  if(VARNEL_FUZZ)
    add_executable(fuzz_${target} ${sources})
    target_link_libraries(fuzz_${target} PRIVATE ${libraries})
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
  endif()
endforeach()
