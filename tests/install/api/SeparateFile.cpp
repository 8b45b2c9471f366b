// A pipeline program of a third party, built against an installed Varnel with
// find_package(Varnel) and Varnel::api: separates one file as
//   varnel INPUT --high 4px --low 4px --blend 0.5 --highfreq HIGHFREQ
// does, and writes the detail. Exits 1 with the library's message on failure.
#include <iostream>

#include "api/Error.h"
#include "api/Tool.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: SeparateFile INPUT HIGHFREQ\n";
    return 2;
  }
  try {
    varnel::Tool tool;
    tool.Set("High", "4px");
    tool.Set("Low", "4px");
    tool.Set("Blend", 0.5);
    tool.RenderFiles(argv[1], {{"HighFreq", argv[2]}});
  } catch (const varnel::Error& error) {
    std::cerr << "SeparateFile: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
