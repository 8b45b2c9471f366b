#pragma once

#include <utility>

#include "host/Image.h"
#include "host/Operator.h"
#include "host/Request.h"
#include "host/ScriptVal.h"

// The host makes images only for a render request. Tests and benchmarks that ask for
// one directly do it inside a request of their own and keep a reference past its end.
template <class Make>
Ref<Image> MadeInRequest(Make&& make) {
  Operator host(nullptr, ScriptVal(), TagList());
  Request request(host);
  Request::Activation active(request);
  return Ref<Image>::Share(std::forward<Make>(make)());
}
