#!/usr/bin/python3
"""Fits the coefficients of the host's recursive Gaussian (host/RecursiveGaussian.cpp).

The filter is a sum of decaying terms in t = |k| / sigma, sampled at every pixel offset k:
two damped cosines (a cos(w t) + c sin(w t)) e^(-b t) and one plain exponential a e^(-b t),
normalised to sum 1 over all k. Each term runs as one first-order recursion (complex for
the cosines, real for the exponential), so the cost per pixel does not depend on sigma.

The target is the reference the blur is held against: the sampled Gaussian
exp(-k^2 / (2 sigma^2)) for |k| <= ceil(4 sigma), normalised to sum 1. On a line of data
in [0, 1] the largest error a kernel h makes against a kernel g is half of sum |h - g|,
so that is what the fit makes small: its largest value over a set of sigmas from just
above the sampled kernel's range (3 pixels) to where the sampled terms no longer change
with sigma. One set of coefficients serves every sigma.

Run with numpy and scipy (python3-scipy): /usr/bin/python3 bench/fit_recursive_gaussian.py
It takes about a minute, always reaches the same coefficients, and prints them as
host/RecursiveGaussian.cpp holds them, then the largest error per sigma (on stderr).
"""
import math
import sys

import numpy as np
from scipy.optimize import least_squares, minimize

# Sigmas the fit is held at: the truncation point ceil(4 sigma) / sigma moves most just
# above 3 pixels; from about 100 pixels up the sampled kernel is the continuous one.
FitSigmas = [3.01, 3.13, 3.26, 3.5, 3.76, 4.0, 4.6, 5.5, 7.0, 10.0, 19.0, 38.0, 100.0]
# Where each recursive term is held out to: its decay over 20 sigma is below 1e-15.
Reach = 20.0
# Deriche's fourth-order terms and a small exponential as the start.
Start = [1.680, 3.735, 1.783, 0.6318, -0.6803, -0.2598, 1.723, 1.997, 0.05, 2.5]


def sampled_gaussian(sigma, half):
    """The reference kernel over offsets -half .. half (zero beyond ceil(4 sigma))."""
    radius = int(math.ceil(4.0 * sigma))
    k = np.arange(-half, half + 1)
    g = np.where(np.abs(k) <= radius, np.exp(-k * k / (2.0 * sigma * sigma)), 0.0)
    return g / g.sum()


def recursive_kernel(p, sigma, half):
    """The recursive filter's kernel over offsets -half .. half, normalised to sum 1."""
    m = np.arange(half + 1)
    h = np.zeros(half + 1)
    for a, c, b, w in (p[0:4], p[4:8]):
        h += np.real((a - 1j * c) * np.exp((-b + 1j * w) / sigma) ** m)
    a, b = p[8:10]
    h += a * np.exp(-b / sigma) ** m
    full = np.concatenate([h[:0:-1], h])
    return full / full.sum()


class Target:
    def __init__(self, sigma):
        self.sigma = sigma
        self.half = int(math.ceil(Reach * sigma))
        self.g = sampled_gaussian(sigma, self.half)

    def difference(self, p):
        return recursive_kernel(p, self.sigma, self.half) - self.g

    def largest_error(self, p):
        return 0.5 * np.abs(self.difference(p)).sum()


def main():
    targets = [Target(s) for s in FitSigmas]
    # Least squares first (smooth, from Deriche's start), then the largest L1 error itself.
    fit = least_squares(lambda p: np.concatenate([t.difference(p) for t in targets]), Start, xtol=1e-15,
                        ftol=1e-15, gtol=1e-15, max_nfev=20000)
    p = fit.x
    worst = lambda p: max(t.largest_error(p) for t in targets)
    for _ in range(6):
        p = minimize(worst, p, method="Nelder-Mead",
                     options=dict(maxiter=40000, maxfev=40000, xatol=1e-13, fatol=1e-15, adaptive=True)).x
        p = minimize(worst, p, method="Powell", options=dict(maxiter=40000, xtol=1e-13, ftol=1e-15)).x
    print("// a, c, b, w of the two damped cosines; a, b of the exponential")
    print("constexpr CosineTerm Cosines[2] = {{%.10g, %.10g, %.10g, %.10g}, {%.10g, %.10g, %.10g, %.10g}};" %
          tuple(p[0:8]))
    print("constexpr ExponentialTerm Exponential = {%.10g, %.10g};" % tuple(p[8:10]))
    for s in FitSigmas + [384.0, 1000.0]:
        print("sigma %7g: largest error on a line of data in [0, 1] %.3g" % (s, Target(s).largest_error(p)),
              file=sys.stderr)


if __name__ == "__main__":
    main()
