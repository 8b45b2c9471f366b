#include "host/RecursiveGaussian.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

// Deriche's coefficients for the Gaussian: per section a, c (cosine and sine weights),
// b (decay) and w (frequency), all in units of sigma.
struct DericheTerm {
  double a, c, b, w;
};
constexpr DericheTerm Terms[2] = {{1.680, 3.735, 1.783, 0.6318}, {-0.6803, -0.2598, 1.723, 1.997}};

std::complex<double> RoundToFloat(std::complex<double> value) {
  return {static_cast<double>(static_cast<float>(value.real())), static_cast<double>(static_cast<float>(value.imag()))};
}

void Store(float (&to)[2], std::complex<double> value) {
  to[0] = static_cast<float>(value.real());
  to[1] = static_cast<float>(value.imag());
}

}  // namespace

RecursiveGaussian DesignRecursiveGaussian(double sigma) {
  sigma = std::min(sigma, LargestRecursiveSigma);
  // The poles as the recursion will hold them, so that the gain below is the one it has.
  std::complex<double> poles[2], weights[2];
  double gain = 0.0;
  for (int k = 0; k < 2; ++k) {
    const DericheTerm& term = Terms[k];
    poles[k] = RoundToFloat(std::polar(std::exp(-term.b / sigma), term.w / sigma));
    // h(m) = Re(weight z^m) for m >= 0.
    weights[k] = {term.a, -term.c};
    // Sum over all offsets: the causal part sum_{m>=0} z^m = 1 / (1 - z), the
    // anticausal part sum_{m>=1} z^m = z / (1 - z).
    gain += (weights[k] * (1.0 + poles[k]) / (1.0 - poles[k])).real();
  }
  RecursiveGaussian filter;
  for (int k = 0; k < 2; ++k) {
    const std::complex<double> causal = weights[k] / gain;
    RecursiveGaussian::Section& section = filter.sections[k];
    Store(section.pole, poles[k]);
    Store(section.causal, causal);
    Store(section.anticausal, causal * poles[k]);
    Store(section.edge, causal * poles[k] / (1.0 - poles[k]));
  }
  return filter;
}
