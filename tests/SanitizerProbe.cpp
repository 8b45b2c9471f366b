// A small known-bad program for each sanitizer, run by the CI script before a sanitizer
// stage's tests: if the sanitizer does not report it, the stage fails, so a build that
// silently lost its sanitizer cannot pass.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

volatile int sink;

int* volatile freed;

int UseAfterFree() {
  freed = new int[4];
  delete[] freed;
  sink = freed[1];
  return 0;
}

void* volatile leaked;

int Leak() {
  leaked = std::malloc(64);
  leaked = nullptr;
  return 0;
}

int NaNToInteger(const char* text) {
  volatile float value = static_cast<float>(std::strtod(text, nullptr));  // "nan"
  sink = static_cast<int>(value);
  return 0;
}

int DataRace() {
  int shared = 0;
  std::thread other([&] { shared += 1; });
  shared += 1;
  other.join();
  sink = shared;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* kind = argc > 1 ? argv[1] : "";
  if (!std::strcmp(kind, "use-after-free")) return UseAfterFree();
  if (!std::strcmp(kind, "leak")) return Leak();
  if (!std::strcmp(kind, "float-cast")) return NaNToInteger("nan");
  if (!std::strcmp(kind, "data-race")) return DataRace();
  std::fprintf(stderr, "usage: sanitizer_probe use-after-free|leak|float-cast|data-race\n");
  return 2;
}
