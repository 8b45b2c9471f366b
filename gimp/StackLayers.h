#pragma once

#include <cstddef>
#include <cstdint>

// The pixels of the two layers the filter adds, from the render's three outputs (each
// interleaved, `channels` floats a pixel: grey or red, green and blue, then alpha when
// `alpha`; premultiplied, rows without padding), as render/LayerStack.h makes them:
//  - LowFreq: its colour unassociated from the Output's alpha, then that alpha;
//  - HighFreq: colour only (the layer is opaque and clipped to LowFreq).
// Integer layers (top 255, 65535 or 4294967295) get their codes in their own sample
// size, rounded together so that the stack shows the Output's codes as varnel writes
// them (the image library's conversion of the unassociated Output); floating-point
// layers (top 0) get 32-bit floats. Rows run in strips on every core; each pixel's
// values depend on that pixel only, so any count of threads gives the same bytes.
struct StackSource {
  const float* output;
  const float* low;
  const float* detail;
  int width, height, colours;
  bool alpha;
};

// Bytes a layer's sample takes for that top.
size_t SampleBytes(uint32_t top);

void MakeStackLayers(const StackSource& source, uint32_t top, unsigned char* lowLayer, unsigned char* detailLayer);
