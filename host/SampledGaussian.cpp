/*
 * Samples one half of the Gaussian in double precision, then scales it so the whole symmetric
 * kernel sums to 1.
 */
#include "host/SampledGaussian.h"

#include <algorithm>
#include <cmath>

SampledGaussian DesignSampledGaussian(double sigma) {
  SampledGaussian kernel;
  // Sigma 3 gives ceil(12) = 12, exactly the last index the arrays have.
  kernel.radius = std::min(SampledGaussian::LargestRadius, static_cast<int>(std::ceil(4.0 * sigma)));
  double taps[SampledGaussian::LargestRadius + 1];
  double sum = 0.0;
  for (int k = 0; k <= kernel.radius; ++k) {
    taps[k] = std::exp(-static_cast<double>(k) * k / (2.0 * sigma * sigma));
    sum += k == 0 ? taps[k] : 2.0 * taps[k];
  }
  for (int k = 0; k <= kernel.radius; ++k) kernel.weights[k] = static_cast<float>(taps[k] / sum);
  return kernel;
}
