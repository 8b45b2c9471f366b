// The read tests with the decoder process, started as varnel starts it: first thing,
// while the process has one thread.

#include <gtest/gtest.h>

#include "files/DecoderProcess.h"

int main(int argc, char** argv) {
  StartDecoderProcess();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
