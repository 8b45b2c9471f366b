#pragma once

#include "host/Image.h"
#include "host/TagList.h"

// The host's services that make images for a tool while it answers a render request.
// Each new image belongs to the request being processed (on the thread that asks, or
// on a thread running one of its chunks, see ThreadedOperator::DoMultiProcess), which
// lets it go when it ends; asking outside a request is a HostError.
//
// Image::BlurOfImageTagList(tags): a new image of the source's size and channels,
// blurred as the tags ask: Tag::BlurKind (GaussianBlurKind, the only kind, and the
// default), Tag::BlurXSize and Tag::BlurYSize (standard deviations as fractions of the
// width, see GaussianBlur.h; the Y size defaults to the X size). An unknown kind is a
// HostError.

// A new zero-filled image for the one under Tag::ImageLike: same size and channels. A
// list without an image is a HostError.
Image* NewImageTagList(const TagList& tags);
