#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/GaussianBlur.h"
#include "host/Image.h"
#include "host/ThreadPool.h"
#include "tests/TestImages.h"

namespace {

// Heights and widths that divide by no thread count or vector width, plain and with
// further channels, with sigmas on both sides of the image size.
struct ThreadCase {
  int width, height;
  std::vector<std::string> extraChannels;
  double sigmaX, sigmaY;
};

TEST(BlurThreadCount, GivesTheSameBytesForAnyNumberOfThreads) {
  const ThreadCase cases[] = {
      {101, 67, {}, 3.0, 3.0},
      {101, 67, {}, 50.0, 200.0},
      {57, 93, {"Z"}, 1.5, 9.0},
      {23, 131, {"u", "v", "w"}, 0.0, 4.0},
      {131, 5, {}, 12.0, 0.0},
  };
  ThreadPool& pool = ThreadPool::Global();
  const int allThreads = pool.Threads();
  for (const ThreadCase& c : cases) {
    Ref<Image> source = RandomImage(c.width, c.height, 7u, c.extraChannels);
    pool.Resize(1);
    Image single(c.width, c.height, c.extraChannels);
    GaussianBlur(*source, single, c.sigmaX, c.sigmaY);
    for (int threads : {2, 7, allThreads}) {
      pool.Resize(threads);
      Image several(c.width, c.height, c.extraChannels);
      GaussianBlur(*source, several, c.sigmaX, c.sigmaY);
      EXPECT_TRUE(SameBytes(single, several))
          << c.width << "x" << c.height << " +" << c.extraChannels.size() << " channels, sigma " << c.sigmaX << " x "
          << c.sigmaY << ": " << threads << " threads differ from one";
    }
  }
  pool.Resize(allThreads);
}

}  // namespace
