#pragma once

class Image;

// The host's blur: a Gaussian whose sizes are standard deviations given as fractions of
// the image width (for both axes), so that a setting means the same on a proxy and on
// the full-resolution frame:
//   sigma_x = x size * width pixels, sigma_y = y size * width pixels.
// Edges clamp to the nearest pixel. Every channel is blurred, alpha included (images
// are premultiplied). A size of zero, a negative size or NaN leaves that axis exactly
// as it was.
double SigmaInPixels(double size, int width);

// Blurs src into dst (same width, height and channels) along x and then along y. Up to
// a sigma of 3 pixels each axis applies the sampled Gaussian itself (SampledGaussian.h),
// above that the recursive Gaussian (RecursiveGaussian.h), whose cost per pixel does not
// depend on sigma. Against the sampled Gaussian exp(-k^2 / (2 sigma^2)),
// |k| <= ceil(4 sigma), normalised to sum 1, the largest error on any data in [0, 1]
// stays below 1e-6 per axis up to 3 pixels and 6e-5 per axis above, for every sigma
// from 0.5 pixels up (tests/blur/BlurAccuracyTest.cpp); on the photograph in samples/
// it is about 2e-5 at sigma 4 to 384. A constant line comes back unchanged up to float
// rounding (exactly above 3 pixels); a sigma above LargestRecursiveSigma (1e7 pixels)
// acts as that. The rows are filtered into dst and the columns in place there, through
// buffers that the batches of a few rows or a narrow strip of columns pass on to each
// other (one set per thread at most); only an image holding NaN or infinities takes one
// image of scratch, a copy with them as 0 (see NonFinitePixels.h).
void GaussianBlur(const Image& src, Image& dst, double sigmaX, double sigmaY);
