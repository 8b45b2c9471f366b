#pragma once

#include <string>
#include <vector>

class Image;

// The peer libraries, each present when the build found it. Every call works on one
// of our images and uses `threads` threads.
namespace Peers {

bool HaveOpenCV();
std::string OpenCVVersion();
// The render written the usual way with OpenCV: cv::GaussianBlur with replicated
// borders for "High" and for "Low", then (src - high) * blend + 0.5 and
// detail * 2 + low - 1 as matrix expressions.
void OpenCVRender(const Image& source, double highSigma, double lowSigma, double blend, int threads);

bool HaveVips();
std::string VipsVersion();
// vips_gaussblur of the image at one sigma in pixels, float or approximate precision,
// with its kernel cut as near 4 sigma as it allows (min_ampl 0.001: 3.7 sigma); the
// result is written to memory. Returns it as width * height * 4 floats when `result` is given.
void VipsBlur(const Image& source, double sigma, bool approximate, int threads, std::vector<float>* result = nullptr);

}  // namespace Peers
