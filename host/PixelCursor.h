#pragma once

#include "host/Image.h"

// A position in one image, placed at the start of a row and stepped one pixel right at a
// time. Reads and writes are plain loads and stores of the image's channels; positions
// are not checked, so callers stay inside the image.
class PixelCursor {
 public:
  explicit PixelCursor(Image& image) : image_(&image), channels_(image.Channels()) {}

  void GotoXY(int x, int y) { at_ = image_->Row(y) + static_cast<size_t>(x) * channels_; }
  void NextPixel() { at_ += channels_; }

  void GetPixel(FloatPixel& pixel) const {
    pixel.B = at_[0];
    pixel.G = at_[1];
    pixel.R = at_[2];
    pixel.A = at_[3];
    for (int c = Image::ColourChannels; c < channels_; ++c) pixel.Extra[c - Image::ColourChannels] = at_[c];
  }

  void SetPixel(const FloatPixel& pixel) {
    at_[0] = pixel.B;
    at_[1] = pixel.G;
    at_[2] = pixel.R;
    at_[3] = pixel.A;
    for (int c = Image::ColourChannels; c < channels_; ++c) at_[c] = pixel.Extra[c - Image::ColourChannels];
  }

 private:
  Image* image_;
  int channels_;
  float* at_ = nullptr;
};
