# The blur's accuracy against the exact Gaussian, its independence of the thread count,
# and the row pass's fast path against the scalar formulas.
add_executable(blur_tests
  blur/BlurAccuracyTest.cpp
  blur/BlurThreadCountTest.cpp
  blur/RowPassFastPathTest.cpp
  reference/ExactGaussian.cpp
)
target_link_libraries(blur_tests PRIVATE varnelrender varnelhost GTest::gtest_main)
gtest_discover_tests(blur_tests DISCOVERY_TIMEOUT 60)
