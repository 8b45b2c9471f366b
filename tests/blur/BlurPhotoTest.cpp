#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "host/GaussianBlur.h"
#include "host/Image.h"
#include "tests/TestImages.h"
#include "tests/blur/SamplePhoto.h"
#include "tests/reference/ExactGaussian.h"

namespace {

// The photograph in samples/, blurred alike along both axes, against the exact Gaussian:
// the figure the README gives. Sigmas from just above the sampled kernel's range to a
// kernel far wider than the 512-pixel photo, where the clamped edges carry the result.
struct PhotoCase {
  double sigma;   // pixels
  double within;  // largest absolute error allowed, of full scale
};

const PhotoCase Cases[] = {{3.01, 7e-5}, {4.0, 7e-5}, {19.0, 7e-5}, {38.0, 7e-5}, {384.0, 7e-5}};

void PrintTo(const PhotoCase& c, std::ostream* out) { *out << "sigma " << c.sigma << ", within " << c.within; }

class BlurOnThePhoto : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(BlurOnThePhoto, StaysCloseToTheExactGaussian) {
  const PhotoCase& c = GetParam();
  static const Ref<Image> photo = SamplePhoto(VARNEL_SAMPLE_PHOTO);
  Image blurred(photo->Width(), photo->Height());
  GaussianBlur(*photo, blurred, c.sigma, c.sigma);
  // Kernels wider than the photo: the folded reference, whose values are the direct one's
  // (tests/blur/BlurAccuracyTest.cpp holds them together) at a cost that does not grow
  // with sigma.
  const bool wide = 4.0 * c.sigma > photo->Width();
  const std::vector<double> exact = wide ? ExactGaussianFolded(*photo, c.sigma, c.sigma) : ExactGaussian(*photo, c.sigma, c.sigma);
  const Difference d = AgainstReference(blurred, exact);
  EXPECT_LE(d.largest, c.within) << "sigma " << c.sigma << ": largest difference at (" << d.x << ", " << d.y << ")";
}

// "sigma3_01", "sigma19" ...
std::string CaseName(const ::testing::TestParamInfo<PhotoCase>& param) {
  std::string name = std::to_string(param.param.sigma);
  name.erase(name.find_last_not_of('0') + 1);
  if (name.back() == '.') name.pop_back();
  for (char& ch : name)
    if (ch == '.') ch = '_';
  return "sigma" + name;
}

INSTANTIATE_TEST_SUITE_P(Sigmas, BlurOnThePhoto, ::testing::ValuesIn(Cases), CaseName);

}  // namespace
