/*
 * Takes one render request from its inputs to its outputs through a single RenderState. Settings,
 * blurs, size and the new image are all stored there before the rows start, because a row is given
 * nothing but the state and its number. The rows then write into HighImage and DstImage, and the
 * finished images go to the output links last.
 */
#include "render/RenderPass.h"

#include "host/Image.h"
#include "host/ImageServices.h"
#include "host/Operator.h"
#include "host/Request.h"
#include "host/Tags.h"
#include "render/Recombination.h"

namespace {

// A number input's value; anything else the host might hand over reads as 0.0, the
// value of an input that declares no starting value.
double NumberOf(Request* request, Input* input) {
  const auto* number = dynamic_cast<const Number*>(request->GetInputData(input, 0));
  return number ? number->Value : 0.0;
}

// One size serves both axes; each is a fraction of the image width, so the blur is equally wide in
// x and y.
Image* GaussianBlurOf(const Image& source, double size) {
  const TagPair tags[] = {IntegerTag(Tag::BlurKind, GaussianBlurKind), DoubleTag(Tag::BlurXSize, size),
                          DoubleTag(Tag::BlurYSize, size), TagEnd};
  return source.BlurOfImageTagList(TagList(tags, false));
}

}  // namespace

void RenderPass(ThreadedOperator& op, Request* request, const RenderLinks& links, RenderState& state) {
  state.SrcImage = dynamic_cast<Image*>(request->GetInputData(links.Image, 0));
  if (!state.SrcImage) {
    state.DstImage = nullptr;
    request->SetOutputData(links.OutImage, state.DstImage);
    return;
  }
  state.HighSize = NumberOf(request, links.High);
  state.LowSize = NumberOf(request, links.Low);
  state.BlendAmount = NumberOf(request, links.Blend);
  TakeRecombineSettings(state, {NumberOf(request, links.Colorspace), NumberOf(request, links.Hue),
                                NumberOf(request, links.Sat), NumberOf(request, links.Val), NumberOf(request, links.Red),
                                NumberOf(request, links.Green), NumberOf(request, links.Blue)});

  // The blur is asked for twice even when the two sizes match, because the rows overwrite
  // HighImage while LowImage has to stay a blur.
  state.HighImage = GaussianBlurOf(*state.SrcImage, state.HighSize);
  state.LowImage = GaussianBlurOf(*state.SrcImage, state.LowSize);
  state.Width = state.SrcImage->Width();
  state.Height = state.SrcImage->Height();
  const TagPair likeSource[] = {PointerTag(Tag::ImageLike, state.SrcImage), TagEnd};
  state.DstImage = NewImageTagList(TagList(likeSource, false));

  op.DoMultiProcess(request, state.Height);

  // These follow the row pass because in RGB and HSV mode HighImage becomes the detail only there.
  request->SetOutputData(links.OutHighFreq, state.HighImage);
  request->SetOutputData(links.OutLowFreq, state.LowImage);
  request->SetOutputData(links.OutImage, state.DstImage);
}
