#include "host/RecursiveGaussian.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

// The kernel's terms in units of sigma, as bench/fit_recursive_gaussian.py fitted them:
// a and c weigh the cosine and the sine, b is the decay and w the frequency.
struct CosineTerm {
  double a, c, b, w;
};
struct ExponentialTerm {
  double a, b;
};
constexpr CosineTerm Cosines[2] = {{-2.1283306, 2.361638433, 1.960915867, 1.142024161},
                                   {-0.004841887801, -0.3019509042, 1.87429792, 2.472784367}};
constexpr ExponentialTerm Exponential = {3.056861357, 2.007506466};

float RoundToFloat(double value) { return static_cast<float>(value); }

std::complex<double> RoundToFloat(std::complex<double> value) {
  return {static_cast<double>(RoundToFloat(value.real())), static_cast<double>(RoundToFloat(value.imag()))};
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
    const CosineTerm& term = Cosines[k];
    poles[k] = RoundToFloat(std::polar(std::exp(-term.b / sigma), term.w / sigma));
    // h(m) = Re(weight z^m) for m >= 0.
    weights[k] = {term.a, -term.c};
    // Sum over all offsets: the causal part sum_{m>=0} z^m = 1 / (1 - z), the
    // anticausal part sum_{m>=1} z^m = z / (1 - z).
    gain += (weights[k] * (1.0 + poles[k]) / (1.0 - poles[k])).real();
  }
  const double realPole = static_cast<double>(RoundToFloat(std::exp(-Exponential.b / sigma)));
  gain += Exponential.a * (1.0 + realPole) / (1.0 - realPole);

  RecursiveGaussian filter;
  for (int k = 0; k < 2; ++k) {
    const std::complex<double> causal = weights[k] / gain;
    RecursiveGaussian::Section& section = filter.sections[k];
    Store(section.pole, poles[k]);
    Store(section.causal, causal);
    Store(section.anticausal, causal * poles[k]);
    Store(section.edge, causal * poles[k] / (1.0 - poles[k]));
  }
  const double causal = Exponential.a / gain;
  filter.exponential = {RoundToFloat(realPole), RoundToFloat(causal), RoundToFloat(causal * realPole),
                        RoundToFloat(causal * realPole / (1.0 - realPole))};
  return filter;
}
