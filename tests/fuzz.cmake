# Fuzz targets. Each is built as a replay program that runs it over its corpus (kept
# inputs, those that once crashed among them) in every test run; with VARNEL_FUZZ=ON
# (clang) it is also built as a libFuzzer program for scripts/fuzz.sh.
set(fuzz_targets render taglist)
set(fuzz_source_render fuzz/FuzzRender.cpp)
set(fuzz_source_taglist fuzz/FuzzTagList.cpp)

foreach(target ${fuzz_targets})
  add_executable(replay_${target} ${fuzz_source_${target}} fuzz/ReplayMain.cpp)
  target_link_libraries(replay_${target} PRIVATE varneltool)
  add_test(NAME fuzz_replay_${target} COMMAND replay_${target} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target})
  if(VARNEL_FUZZ)
    add_executable(fuzz_${target} ${fuzz_source_${target}})
    target_link_libraries(fuzz_${target} PRIVATE varneltool)
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
  endif()
endforeach()
