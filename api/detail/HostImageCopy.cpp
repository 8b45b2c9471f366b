/*
 * Moves float pixels between a caller's view and a host image, in both directions. One table of
 * offsets, built from the caller's channel count, drives the two loops, so a channel is read back
 * from where it was put. HostImageOf checks the layout before it sizes anything by it; rows are
 * split over the pool, and since a row belongs to a single range no lock is needed.
 */
#include "api/detail/HostImageCopy.h"

#include "host/ThreadPool.h"

namespace {

// The host pixel's offset of each of the caller's channels; -1 for grey.
constexpr int Grey = -1;
// Entry c is where caller channel c sits in a host pixel: 5 channels give {2, 1, 0, 3, 4}, so the
// first three swap order and the rest keep their place.
std::vector<int> HostChannels(int channels) {
  switch (channels) {
    case 1: return {Grey};
    case 2: return {Grey, 3};
    case 3: return {2, 1, 0};
    default: break;
  }
  std::vector<int> offsets{2, 1, 0, 3};
  for (int extra = 4; extra < channels; ++extra) offsets.push_back(extra);
  return offsets;
}

bool HasAlpha(int channels) { return channels == 2 || channels >= 4; }

}  // namespace

Ref<Image> HostImageOf(const varnel::ImageView& view, const std::vector<std::string>& extraNames) {
  const varnel::PixelLayout& layout = view.layout;
  layout.Check();
  std::vector<std::string> names = extraNames;
  // Names run out before channels do: with 6 channels and one name given, the loop starts at 5 and
  // adds "channel5".
  for (int extra = static_cast<int>(names.size()) + 4; extra < layout.channels; ++extra)
    names.push_back("channel" + std::to_string(extra));
  Ref<Image> image =
      Ref<Image>::Adopt(new Image(layout.width, layout.height, names, ImageMemory::Start::Overwritten));
  const std::vector<int> offsets = HostChannels(layout.channels);
  const int hostChannels = image->Channels();
  const bool alpha = HasAlpha(layout.channels);
  Image& target = *image;
  ThreadPool::Global().ParallelFor(static_cast<size_t>(layout.height), 0, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      float* row = target.Row(static_cast<int>(y));
      for (int x = 0; x < layout.width; ++x) {
        float* pixel = row + static_cast<size_t>(x) * hostChannels;
        // The image starts with its memory unset, so an alpha the caller does not supply has to be
        // written here, as opaque.
        if (!alpha) pixel[3] = 1.0f;
        for (int c = 0; c < layout.channels; ++c) {
          const float value = view.pixels[layout.Offset(x, static_cast<int>(y), c)];
          if (offsets[c] == Grey) {
            pixel[0] = pixel[1] = pixel[2] = value;
          } else {
            pixel[offsets[c]] = value;
          }
        }
      }
    }
  });
  return image;
}

// Summing in double keeps grey exact: a finite value that HostImageOf spread over three channels
// comes back unchanged if nothing altered them.
void CopyToView(const Image& image, const varnel::WritableImageView& view) {
  const varnel::PixelLayout& layout = view.layout;
  const std::vector<int> offsets = HostChannels(layout.channels);
  const int hostChannels = image.Channels();
  ThreadPool::Global().ParallelFor(static_cast<size_t>(layout.height), 0, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      const float* row = image.Row(static_cast<int>(y));
      for (int x = 0; x < layout.width; ++x) {
        const float* pixel = row + static_cast<size_t>(x) * hostChannels;
        for (int c = 0; c < layout.channels; ++c) {
          const float value =
              offsets[c] == Grey
                  ? static_cast<float>((static_cast<double>(pixel[2]) + pixel[1] + pixel[0]) / 3.0)
                  : pixel[offsets[c]];
          view.pixels[layout.Offset(x, static_cast<int>(y), c)] = value;
        }
      }
    }
  });
}
