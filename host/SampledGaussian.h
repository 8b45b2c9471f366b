#pragma once

// The host's blur for small sigmas: the sampled Gaussian itself,
//   w[k] = exp(-k^2 / (2 sigma^2)) for |k| <= ceil(4 sigma), normalised to sum 1,
// applied directly. Below LargestSampledSigma this costs no more than the recursive
// filter and is exact, where the recursive one is furthest from the sampled kernel.
struct SampledGaussian {
  static constexpr int LargestRadius = 12;
  int radius = 0;
  float weights[LargestRadius + 1] = {};  // for offsets 0 .. radius, each used on both sides
};

inline constexpr double LargestSampledSigma = 3.0;

// The kernel for a sigma in pixels, above 0 and at most LargestSampledSigma.
SampledGaussian DesignSampledGaussian(double sigma);
