#pragma once

#include "host/Image.h"
#include "host/RefObject.h"

// The picture every case runs on: smooth gradients, hard-edged blocks and fine noise in
// every channel, values in [0, 1], the same for any size at the same coordinates.
Ref<Image> BenchImage(int width, int height);
