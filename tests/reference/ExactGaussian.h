#pragma once

#include <vector>

class Image;

// The reference the host's blur is held against, sharing nothing with it: the sampled
// Gaussian exp(-k^2 / (2 sigma^2)) for |k| <= ceil(4 sigma), normalised to sum 1, applied
// along x and then y with every tap summed in double and source positions clamped to the
// image. Sigmas are in pixels; one that is not above 0 leaves its axis unchanged.
// Returns width * height * channels values in the image's pixel order.
std::vector<double> ExactGaussian(const Image& source, double sigmaX, double sigmaY);

// The same result for kernels of any width at a cost that does not grow with sigma: along
// each line the taps that fall beyond an edge are summed once into that edge's weight
// (the clamped positions all read the edge value), so each axis costs its length per
// value, plus ceil(4 sigma) once for the edge weights. For sigmas far wider than the image,
// up to the blur's largest (1e7 pixels), where ExactGaussian would take hours.
std::vector<double> ExactGaussianFolded(const Image& source, double sigmaX, double sigmaY);
