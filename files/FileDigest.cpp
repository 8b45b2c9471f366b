/*
 * Hashes a file in blocks of 1 MiB, so memory use does not grow with its size.
 */
#include "files/FileDigest.h"

#include <OpenImageIO/hash.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "support/Failure.h"

std::string FileDigest(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) throw InputError(path + ": cannot read it: " + std::strerror(errno));
  OIIO::SHA1 digest;
  std::vector<char> block(1 << 20);
  while (const size_t got = std::fread(block.data(), 1, block.size(), file.get())) digest.append(block.data(), got);
  // fread also gives 0 on an error, so without this test a partly read file would get a digest.
  if (std::ferror(file.get())) throw InputError(path + ": cannot read it: " + std::strerror(errno));
  return digest.digest();
}
