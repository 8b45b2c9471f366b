// Image memory kept for reuse, and the host's image services' ownership: every image
// made for a request, on whichever thread, belongs to it; one tool object answers one
// request at a time.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "host/HostError.h"
#include "host/Image.h"
#include "host/ImageMemory.h"
#include "host/ImageServices.h"
#include "host/Operator.h"
#include "host/Request.h"
#include "host/ScriptVal.h"
#include "host/Tags.h"
#include "tests/ToolHarness.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Kept = false;
#else
constexpr bool Kept = true;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool CallocWrites = true;  // the thread sanitizer's calloc zeroes every block itself
#else
constexpr bool CallocWrites = false;
#endif

namespace {

bool AllZero(const Image& image, bool withPadding) {
  const size_t values = withPadding ? image.Stride() : static_cast<size_t>(image.Width()) * image.Channels();
  for (int y = 0; y < image.Height(); ++y)
    for (size_t i = 0; i < values; ++i)
      if (image.Row(y)[i] != 0.0f) return false;
  return true;
}

TEST(ImageMemory, AFreedImageIsReusedAndStartsAsAsked) {
  if (!Kept) GTEST_SKIP() << "sanitizer builds keep no memory, so that a use after free is caught";
  ImageMemory::Trim();
  const float* first = nullptr;
  {
    Image dirty(301, 17);  // rows padded: 301 * 4 floats is not a multiple of 16
    for (int y = 0; y < dirty.Height(); ++y) std::memset(dirty.Row(y), 0xff, dirty.Stride() * sizeof(float));
    first = dirty.Row(0);
  }
  EXPECT_EQ(ImageMemory::KeptCount(), 1u);
  {
    Image zeroed(301, 17);
    EXPECT_EQ(zeroed.Row(0), first);
    EXPECT_TRUE(AllZero(zeroed, true));
    for (int y = 0; y < zeroed.Height(); ++y) std::memset(zeroed.Row(y), 0xff, zeroed.Stride() * sizeof(float));
  }
  {
    Image overwritten(301, 17, {}, ImageMemory::Start::Overwritten);
    EXPECT_EQ(overwritten.Row(0), first);
    // Its values are the writer's to set; its padding starts at zero all the same.
    for (int y = 0; y < overwritten.Height(); ++y)
      for (size_t i = 301 * 4; i < overwritten.Stride(); ++i) ASSERT_EQ(overwritten.Row(y)[i], 0.0f);
  }
  {
    Image other(300, 17);  // another size takes fresh memory
    EXPECT_NE(other.Row(0), first);
    EXPECT_TRUE(AllZero(other, true));
  }
  // Never more than the limit in force allows, nor more than KeptBlocks.
  {
    std::vector<Ref<Image>> many;
    for (int i = 0; i < ImageMemory::KeptBlocks + 4; ++i) many.push_back(Ref<Image>::Adopt(new Image(64, 64)));
  }
  EXPECT_LE(ImageMemory::KeptCount(), static_cast<size_t>(ImageMemory::KeptBlocks));
  EXPECT_LE(ImageMemory::KeptBytes(), Image::MemoryLimit() / 4);
  ImageMemory::Trim();
  EXPECT_EQ(ImageMemory::KeptCount(), 0u);
}

// How many of the pages under an image's rows are in memory.
size_t ResidentPages(const Image& image) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(image.Row(0)) / page * page;
  const auto end = reinterpret_cast<uintptr_t>(image.Row(image.Height() - 1) + image.Stride());
  std::vector<unsigned char> resident((end - begin + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0) return resident.size();
  size_t count = 0;
  for (unsigned char flags : resident) count += flags & 1;
  return count;
}

// A new image is not written when it is made, padding included (the system's pages
// start zero): its pages are first touched by its writers, on their threads, not all
// by the one thread that asks for it.
TEST(ImageMemory, ANewImageIsNotTouchedUntilWritten) {
  if (CallocWrites) GTEST_SKIP() << "the thread sanitizer's allocator writes every new block";
  for (ImageMemory::Start start : {ImageMemory::Start::Overwritten, ImageMemory::Start::Zeroed}) {
    ImageMemory::Trim();  // a kept block is written to start as asked
    Image image(2048, 1024, {}, start);  // 2048 * 4 floats fill whole pages: rows padded
    ASSERT_GT(image.Stride(), size_t{2048 * 4});
    const size_t pages = image.Stride() * sizeof(float) * 1024 / static_cast<size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_LT(ResidentPages(image), pages / 16) << "of " << pages;
    EXPECT_TRUE(AllZero(image, true));
  }
  ImageMemory::Trim();
}

// Blocks made ahead wait among the kept ones with their pages in memory and their values
// zero, and the next images of their size take them, as they are asked for: zeroed or to
// be overwritten. Kept blocks of that size count towards the number asked for, and none
// is made past what may be kept, so that nothing kept is pushed out.
TEST(ImageMemory, BlocksMadeAheadAreFaultedInZeroAndTakenByTheNextImages) {
  if (!Kept) GTEST_SKIP() << "sanitizer builds keep no memory, so that a use after free is caught";
  ImageMemory::Trim();
  const size_t bytes = Image::BytesFor(2048, 1024, Image::ColourChannels);
  const size_t pages = bytes / static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(ImageMemory::Prepare(bytes, 2, Image::MemoryLimit()), 2);
  EXPECT_EQ(ImageMemory::KeptCount(), 2u);
  EXPECT_EQ(ImageMemory::Prepare(bytes, 2, Image::MemoryLimit()), 0) << "two of that size are kept already";
  {
    Image zeroed(2048, 1024), overwritten(2048, 1024, {}, ImageMemory::Start::Overwritten);
    EXPECT_EQ(ImageMemory::KeptCount(), 0u) << "both images took a block made ahead";
    for (const Image* image : {&zeroed, &overwritten}) {
      EXPECT_GE(ResidentPages(*image), pages) << "made ahead, so in memory before any write";
      EXPECT_TRUE(AllZero(*image, true));
    }
    for (int y = 0; y < zeroed.Height(); ++y) std::memset(zeroed.Row(y), 0xff, zeroed.Stride() * sizeof(float));
  }
  {
    // A block made ahead is taken before a newer kept one that was written to.
    ImageMemory::Trim();
    auto dirty = std::make_unique<Image>(2048, 1024);
    for (int y = 0; y < dirty->Height(); ++y) std::memset(dirty->Row(y), 0xff, dirty->Stride() * sizeof(float));
    EXPECT_EQ(ImageMemory::Prepare(bytes, 1, Image::MemoryLimit()), 1);
    dirty.reset();
    EXPECT_EQ(ImageMemory::KeptCount(), 2u);
    Image overwritten(2048, 1024, {}, ImageMemory::Start::Overwritten);
    EXPECT_TRUE(AllZero(overwritten, true));
  }

  // Never past the blocks or bytes that may be kept, and nothing kept is pushed out.
  ImageMemory::Trim();
  { Image small(64, 64); }  // a block of another size, kept
  EXPECT_EQ(ImageMemory::Prepare(bytes, ImageMemory::KeptBlocks + 4, Image::MemoryLimit()), ImageMemory::KeptBlocks - 1);
  EXPECT_EQ(ImageMemory::KeptCount(), static_cast<size_t>(ImageMemory::KeptBlocks));
  ImageMemory::Trim();
  EXPECT_EQ(ImageMemory::Prepare(bytes, 4, 4 * bytes + bytes / 2), 1) << "a quarter of the limit holds one";
  EXPECT_EQ(ImageMemory::Prepare(bytes, 4, 0), 0);
  ImageMemory::Trim();
}

// A tool whose chunks each ask for an image: every one belongs to the request.
class ChunkImages final : public ThreadedOperator {
 public:
  ChunkImages() : ThreadedOperator(nullptr, ScriptVal(), TagList()), Source(Ref<Image>::Adopt(new Image(8, 8))) {}
  void Process(Request* request) override { DoMultiProcess(request, 64); }
  void ProcessChunk(Request*, int) override {
    const TagPair like[] = {PointerTag(Tag::ImageLike, Source.Get()), TagEnd};
    NewImageTagList(TagList(like, false));  // LeakSanitizer judges who let it go
    ++made;
  }
  Ref<Image> Source;
  std::atomic<int> made{0};
};

TEST(ImageServices, ImagesMadeInChunksBelongToTheRequest) {
  ChunkImages tool;
  {
    Request request(tool);
    tool.Render(request);
  }
  EXPECT_EQ(tool.made.load(), 64);
}

// Two threads asking one tool object for renders at once get what each would alone:
// the host answers them one after the other.
TEST(ImageServices, RequestsToOneToolAreSerialised) {
  Ref<Image> source = RandomImage(97, 61, 7);
  ToolHarness alone;
  alone.Connect(source.Get());
  alone.Set("High", 0.03);
  alone.Set("Low", 0.07);
  Request reference(alone.Tool());
  alone.Tool().Render(reference);
  const Image* expected = alone.Out(reference, "Output");

  ToolHarness shared;
  shared.Connect(source.Get());
  shared.Set("High", 0.03);
  shared.Set("Low", 0.07);
  std::vector<std::thread> threads;
  std::atomic<int> same{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        Request request(shared.Tool());
        shared.Tool().Render(request);
        if (SameBytes(*shared.Out(request, "Output"), *expected)) ++same;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(same.load(), 20);
}

}  // namespace

namespace {

// A block another owner made (as varnel's shared memory for decoded pixels): the image
// uses it as it is and gives it back to that owner alone, once; a block that cannot hold
// the image is refused and given back all the same.
TEST(ImageMemory, AnAdoptedBlockGoesBackToItsOwnerOnly) {
  ImageMemory::Trim();
  const size_t bytes = Image::BytesFor(301, 17, 5);
  struct Case {
    size_t bytes;
    size_t offset;  // from a 64-byte boundary
    bool fits;
  };
  const Case cases[] = {{bytes, 0, true}, {bytes - 4, 0, false}, {bytes, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes at +" + std::to_string(c.offset));
    void* memory = std::aligned_alloc(64, bytes + 64);
    float* block = reinterpret_cast<float*>(static_cast<char*>(memory) + c.offset);
    for (size_t i = 0; i < c.bytes / sizeof(float); ++i) block[i] = static_cast<float>(i);
    int released = 0;
    ImageMemory::Adopted adopted{block, c.bytes, [&released, memory] {
                                   ++released;
                                   std::free(memory);
                                 }};
    if (!c.fits) {
      EXPECT_THROW(Image(301, 17, {"Z"}, std::move(adopted)), HostError);
      EXPECT_EQ(released, 1);
      continue;
    }
    {
      Image image(301, 17, {"Z"}, std::move(adopted));
      EXPECT_EQ(image.Row(0), block);
      EXPECT_EQ(image.Stride(), Image::StrideFor(301, 5));
      EXPECT_EQ(image.Row(16)[3], static_cast<float>(16 * image.Stride() + 3)) << "values as the maker left them";
      EXPECT_EQ(released, 0);
    }
    EXPECT_EQ(released, 1);
    EXPECT_EQ(ImageMemory::KeptCount(), 0u) << "an adopted block is never kept by the host";
  }
}

}  // namespace
