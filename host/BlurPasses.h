#pragma once

class Image;

// The two passes of the host's blur, vectorised for the processor they run on and spread
// over the thread pool; each line is filtered on its own, so the bytes do not depend on
// the thread count. Both take images of one shape (width, height, channels) and a sigma
// in pixels, above 0: up to LargestSampledSigma the sampled Gaussian (SampledGaussian.h),
// above it the recursive one (RecursiveGaussian.h), each with clamped edges.

// Filters every row of src along x into the same row of dst. Returns whether src holds
// a NaN or an infinity, which the filter then spread along its rows.
bool BlurAlongRows(const Image& src, Image& dst, double sigma);
// Filters every column of src along y into dst; src may be dst.
void BlurAlongColumns(const Image& src, Image& dst, double sigma);
