/*
 * Makes images on behalf of the request active on the calling thread. Both services look up that
 * owner first, so a call outside a request throws before a tag is read or pixels are allocated.
 * The new image sits in a Ref until Keep takes it, so an exception from the blur doesn't leak it.
 */
#include "host/ImageServices.h"

#include "host/GaussianBlur.h"
#include "host/HostError.h"
#include "host/Request.h"
#include "host/Tags.h"

namespace {

// The request that takes over an image made for `operation`.
Request& OwnerFor(const char* operation) {
  Request* request = Request::Active();
  if (!request) throw HostError(std::string(operation) + ": asked for outside a render request");
  return *request;
}

}  // namespace

Image* Image::BlurOfImageTagList(const TagList& tags) const {
  Request& owner = OwnerFor("BlurOfImage");
  const int64_t kind = tags.GetInteger(Tag::BlurKind, GaussianBlurKind);
  if (kind != GaussianBlurKind) throw HostError("BlurOfImage: unknown blur kind " + std::to_string(kind));
  const double xSize = tags.GetDouble(Tag::BlurXSize, 0.0);
  const double ySize = tags.GetDouble(Tag::BlurYSize, xSize);
  // The blur writes every value of its result.
  Ref<Image> blurred = Ref<Image>::Adopt(new Image(width_, height_, extraChannels_, ImageMemory::Start::Overwritten));
  // Both fractions are scaled by the width: equal X and Y sizes give the same sigma in pixels even
  // when the image isn't square.
  GaussianBlur(*this, *blurred, SigmaInPixels(xSize, width_), SigmaInPixels(ySize, width_));
  return owner.Keep(std::move(blurred));
}

Image* NewImageTagList(const TagList& tags) {
  Request& owner = OwnerFor("NewImage");
  const auto* like = static_cast<const Image*>(tags.GetPointer(Tag::ImageLike));
  if (!like) throw HostError("NewImage: the tag list names no image to take the size from");
  return owner.Keep(Ref<Image>::Adopt(new Image(like->Width(), like->Height(), like->ExtraChannels())));
}
