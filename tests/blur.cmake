# The blur's accuracy against the exact Gaussian (on made-up patterns and on the sample
# photograph), its independence of the thread count, and the row pass's fast path
# against the scalar formulas.
add_executable(blur_tests
  blur/BlurAccuracyTest.cpp
  blur/BlurPhotoTest.cpp
  blur/BlurThreadCountTest.cpp
  blur/RowPassFastPathTest.cpp
  blur/SamplePhoto.cpp
  reference/ExactGaussian.cpp
)
find_package(OpenImageIO CONFIG REQUIRED)
target_link_libraries(blur_tests PRIVATE varnelrender varnelhost OpenImageIO::OpenImageIO GTest::gtest_main)
target_compile_definitions(blur_tests PRIVATE VARNEL_SAMPLE_PHOTO="${PROJECT_SOURCE_DIR}/samples/astronaut.png")
gtest_discover_tests(blur_tests DISCOVERY_TIMEOUT 60)
