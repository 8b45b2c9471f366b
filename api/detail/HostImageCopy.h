#pragma once

#include <string>
#include <vector>

#include "api/PixelLayout.h"
#include "host/Image.h"
#include "host/RefObject.h"

// Copies between the caller's images (PixelLayout's channel rule) and host images
// (blue, green, red, alpha, further channels), rows in parallel on the thread pool.
// Plumbing only: values are copied as they are, but for grey, which goes to red, green
// and blue and comes back as their mean, as the file writer does.

// A new host image of the view's size and channels.
Ref<Image> HostImageOf(const varnel::ImageView& view, const std::vector<std::string>& extraNames = {});
// The host image into the view, which has its size and the channels it came from.
void CopyToView(const Image& image, const varnel::WritableImageView& view);
