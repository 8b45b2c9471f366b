#pragma once

class Image;

// The host's blur: a Gaussian whose sizes are standard deviations given as fractions of
// the image width (for both axes), so that a setting means the same on a proxy and on
// the full-resolution frame:
//   sigma_x = x size * width pixels, sigma_y = y size * width pixels.
// Edges clamp to the nearest pixel. Every channel is blurred, alpha included (images
// are premultiplied). A size of zero, a negative size or NaN leaves that axis exactly
// as it was; a sigma above 1e9 pixels is taken as 1e9, where the result no longer
// changes in float.
double SigmaInPixels(double size, int width);

// Blurs src into dst (same width, height and channels). This is the exact sampled
// Gaussian: the kernel exp(-k^2 / (2 sigma^2)) for |k| <= ceil(4 sigma), normalised to
// sum 1, applied along rows and then along columns with sums in double.
void GaussianBlur(const Image& src, Image& dst, double sigmaX, double sigmaY);
