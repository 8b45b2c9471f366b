#pragma once

// The recursive filter the host's blur runs along each line: a fifth-order approximation
// of the sampled Gaussian, in the manner of Deriche's recursive Gaussian (R. Deriche,
// "Recursively implementing the Gaussian and its derivatives", INRIA RR-1893, 1993) with
// one more term,
//   h(t) = sum over two terms of (a cos(w t) + c sin(w t)) e^(-b t)  +  a2 e^(-b2 t),
// t = |k| / sigma, sampled at every pixel offset k. Its coefficients are fitted to the
// sampled Gaussian truncated at 4 sigma itself (the kernel the blur is held against) by
// bench/fit_recursive_gaussian.py, which makes the largest error on a line of data in
// [0, 1] small over sigmas from 3 pixels up; one set serves every sigma.
// Each damped cosine is the real part of one complex pole z = e^((-b + i w) / sigma) and
// the exponential has the real pole e^(-b2 / sigma), so the filter runs as three
// first-order recursions in parallel, a causal one over offsets k >= 0 and an
// anticausal one over k >= 1, whose real parts add up to the blurred value:
//   s[n] = z s[n-1] + A d[n]          (left to right)
//   q[n] = z q[n+1] + A z d[n+1]      (right to left)
//   y[n] = o + Re(sum of s[n] + q[n] over the three),   d[n] = x[n] - o,  o = x[0].
// Working on the line less its first value makes a constant line come back exactly and
// starts the causal recursion at zero; past the far end the line holds its last value,
// whose steady state starts the anticausal one: q[N-1] = A z / (1 - z) d[N-1]. So the
// filter is the kernel applied to the line extended by its edge values, as the
// reference is. In this form it is stable in single precision at every sigma (a direct
// recursion of that order is not: its poles sit too close to 1). Its largest error
// against the sampled Gaussian truncated at 4 sigma, on any line of data in [0, 1], is
// at most 5.3e-5 for every sigma above 3 pixels (bench/fit_recursive_gaussian.py prints
// it per sigma), where Deriche's fourth-order terms are 2.8e-4 from it.
struct RecursiveGaussian {
  struct Section {
    float pole[2];        // z, real and imaginary part
    float causal[2];      // A
    float anticausal[2];  // A z
    float edge[2];        // A z / (1 - z)
  };
  // The same for the real pole.
  struct RealSection {
    float pole, causal, anticausal, edge;
  };
  Section sections[2];
  RealSection exponential;
};

// The filter for a sigma in pixels, above 0. Sigmas above LargestSigma are taken as it:
// the poles would round to 1 in single precision, and a wider kernel changes a line of
// any practical length by less than its rounding error.
RecursiveGaussian DesignRecursiveGaussian(double sigma);

inline constexpr double LargestRecursiveSigma = 1e7;
