/*
 * Walks four cursors in step along one row, so the source, detail, low blur and output must all be
 * at least Width pixels wide. RecombinePixel changes the source pixel in place.
 */
#include "render/RecombineRow.h"

#include "host/Image.h"
#include "host/PixelCursor.h"
#include "render/Recombination.h"

void RecombineRow(const RenderState& state, int y) {
  const bool recombining = state.ColorMode == ColorModes::RGB || state.ColorMode == ColorModes::HSV;
  PixelCursor src(*state.SrcImage), detail(*state.HighImage), low(*state.LowImage), dst(*state.DstImage);
  src.GotoXY(0, y);
  detail.GotoXY(0, y);
  low.GotoXY(0, y);
  dst.GotoXY(0, y);
  FloatPixel p, d, l;
  for (int x = 0; x < state.Width; ++x) {
    src.GetPixel(p);
    // In other modes p reaches the output as read.
    if (recombining) {
      detail.GetPixel(d);
      low.GetPixel(l);
      RecombinePixel(p, d, l, state);
    }
    dst.SetPixel(p);
    src.NextPixel();
    detail.NextPixel();
    low.NextPixel();
    dst.NextPixel();
  }
}
