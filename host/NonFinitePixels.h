#pragma once

class Image;

// What the blur does with NaN and infinite values: they do not leak across the whole
// image through the recursive filter's infinite reach, but spread as through the exact
// kernel, over its footprint of ceil(4 sigma) pixels each way on each blurred axis, in
// their own channel. Inside that box a value becomes the infinity every bad value that
// reaches it shares, or NaN when they differ or one of them is NaN; outside it the result
// is the blur of the image with its bad values taken as 0, which at that distance differs
// from the blur of the neighbourhood alone by less than the blur's own error.

// Whether any value of the image, in any channel, is NaN or infinite.
bool HasNonFiniteValues(const Image& image);

// A copy of the image with every NaN and infinite value replaced by 0.
void CopyWithNonFiniteAsZero(const Image& src, Image& dst);

// Gives every value of dst within reachX columns and reachY rows of a bad value of src,
// in the same channel, the value the bad values reaching it share (see above).
void SpreadNonFiniteValues(const Image& src, Image& dst, int reachX, int reachY);
