# The plug-in file and its loader (tests/plugin/).

include(${PROJECT_SOURCE_DIR}/cmake/VarnelPlugin.cmake)

# Small plug-ins the loader must refuse, or load beside Quorlin.plugin, all made from
# TestPlugin.cpp; the tests copy the ones a case needs into a folder of their own.
set(test_plugin_folder ${CMAKE_CURRENT_BINARY_DIR}/test-plugins)
set(test_plugins "")
function(varnel_test_plugin name)
  set(target test_plugin_${name})
  varnel_add_plugin(${target} OUTPUT_NAME ${name} OUTPUT_DIRECTORY ${test_plugin_folder}
                    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/plugin/TestPlugin.cpp)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  set(test_plugins ${test_plugins} ${target} PARENT_SCOPE)
endfunction()
varnel_test_plugin(Zeta TEST_CLASS_ID="Test.Zeta" TEST_API_VERSION="7")
varnel_test_plugin(SecondQuorlin TEST_CLASS_ID="Tavrin.Quorlin" TEST_API_VERSION="7")
varnel_test_plugin(OldInterface TEST_CLASS_ID="Test.OldInterface" TEST_API_VERSION="6")
varnel_test_plugin(Unversioned TEST_CLASS_ID="Test.Unversioned")
varnel_test_plugin(Declining TEST_CLASS_ID="Test.Declining" TEST_API_VERSION="7" TEST_DECLINES=1)
varnel_test_plugin(Unbound TEST_CLASS_ID="Test.Unbound" TEST_API_VERSION="7" TEST_UNBOUND=1)

add_executable(plugin_tests
  plugin/LoaderTest.cpp
  plugin/RegistrationTest.cpp
)
target_link_libraries(plugin_tests PRIVATE varnelhost GTest::gtest_main)
target_compile_definitions(plugin_tests PRIVATE
  QUORLIN_PLUGIN="$<TARGET_FILE:Quorlin>"
  TEST_PLUGIN_FOLDER="${test_plugin_folder}")
add_dependencies(plugin_tests Quorlin ${test_plugins})
gtest_discover_tests(plugin_tests DISCOVERY_TIMEOUT 60)

# The plug-in exports nothing: the dynamic symbol table defines none of its symbols.
add_test(NAME plugin.exports_nothing
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPLUGIN=$<TARGET_FILE:Quorlin>
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/plugin/CheckExports.cmake)

# The program the Windows build runs under wine (tool/CMakeLists.txt), run here on the
# build's plug-in folder.
add_test(NAME plugin.load_check COMMAND plugin_load_check $<TARGET_FILE_DIR:Quorlin>)
