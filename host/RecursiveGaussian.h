#pragma once

// The recursive filter the host's blur runs along each line: Deriche's fourth-order
// approximation of the Gaussian (R. Deriche, "Recursively implementing the Gaussian and
// its derivatives", INRIA RR-1893, 1993),
//   h(t) = (a0 cos(w0 t) + a1 sin(w0 t)) e^(-b0 t) + (c0 cos(w1 t) + c1 sin(w1 t)) e^(-b1 t),
// t = |k| / sigma, sampled at every pixel offset k. Each bracket is the real part of one
// complex pole z = e^((-b + i w) / sigma), so the filter runs as two first-order complex
// recursions in parallel, a causal one over offsets k >= 0 and an anticausal one over
// k >= 1, whose real parts add up to the blurred value:
//   s[n] = z s[n-1] + A d[n]          (left to right)
//   q[n] = z q[n+1] + A z d[n+1]      (right to left)
//   y[n] = o + Re(s0[n] + s1[n] + q0[n] + q1[n]),   d[n] = x[n] - o,  o = x[0].
// Working on the line less its first value makes a constant line come back exactly and
// starts the causal recursion at zero; past the far end the line holds its last value,
// whose steady state starts the anticausal one: q[N-1] = A z / (1 - z) d[N-1]. In this
// form the filter is stable in single precision at every sigma (a direct fourth-order
// recursion is not: its poles sit too close to 1). Its largest error against the sampled
// Gaussian truncated at 4 sigma, on any data in [0, 1], is below 4.5e-4 per axis for
// every sigma from 0.5 pixels up (below 3e-4 from 0.7 pixels up).
struct RecursiveGaussian {
  struct Section {
    float pole[2];        // z, real and imaginary part
    float causal[2];      // A
    float anticausal[2];  // A z
    float edge[2];        // A z / (1 - z)
  };
  Section sections[2];
};

// The filter for a sigma in pixels, above 0. Sigmas above LargestSigma are taken as it:
// the poles would round to 1 in single precision, and a wider kernel changes a line of
// any practical length by less than its rounding error.
RecursiveGaussian DesignRecursiveGaussian(double sigma);

inline constexpr double LargestRecursiveSigma = 1e7;
