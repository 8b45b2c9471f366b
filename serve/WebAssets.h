#pragma once

#include <string_view>

// The page's files (web/), embedded into the program when it is built: the server
// downloads nothing at run time and serves nothing from disk but the images it was
// given.
struct WebAsset {
  std::string_view path;  // "/index.html"
  std::string_view type;  // its Content-Type
  std::string_view content;
};

// The asset at this path, or null.
const WebAsset* FindWebAsset(std::string_view path);
