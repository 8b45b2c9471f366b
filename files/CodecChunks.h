#pragma once

#include <OpenImageIO/imageio.h>

// How many rows a file's codec compresses together, as one chunk, for the read side (the
// rows one read call asks for) and the write side (the rows of a strip) alike.

// The rows of the chunks a writer with this header stores: its tile height when tiled;
// for EXR, the scanlines its compression packs together; for TIFF, its rows a strip;
// 1 otherwise.
int ChunkRows(const OIIO::ImageSpec& header, const char* formatName);

// Rows of a scanline read, in a multiple of the largest chunk of rows the formats'
// codecs compress together (32 for EXR's PIZ and B44, 16 for ZIP), DWAB's 256 aside:
// CodecChunks.cpp checks it against the table ChunkRows reads.
constexpr int ReadRowGrain = 32;
