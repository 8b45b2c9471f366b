#pragma once

#include <cstddef>
#include <thread>

struct FrameMemory;

// The images a render will make, made before it on a thread of their own: their
// memory is taken and its pages faulted in on the host's threads (ImageMemory::Prepare)
// while the caller waits for something else, a file being decoded in the decoder's
// child, say. The render then finds them kept and ready, rather than faulting in a
// frame's worth of fresh pages under its first stores (on the machines measured, half
// the render of a 4K frame in a new process).
class RenderImagesAhead {
 public:
  // `count` images of `bytes` each.
  RenderImagesAhead(size_t bytes, int count);
  // A frame's output images, when holding them while it is read raises none of the
  // peaks it is counted for (FrameMemory); else none.
  explicit RenderImagesAhead(const FrameMemory& memory);
  // Waits until they are made (once; the destructor waits too).
  void Wait();
  ~RenderImagesAhead();

  RenderImagesAhead(const RenderImagesAhead&) = delete;
  RenderImagesAhead& operator=(const RenderImagesAhead&) = delete;

 private:
  std::thread maker_;
};
