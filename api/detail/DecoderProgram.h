#pragma once

// Makes the files the library reads decoded in the decoder program's children, with
// the command line's limits (files/DecoderProcess.h), rather than in the caller's
// process: called by every entry that reads a file. The program is varnel-decoder
// beside this library (the build tree) or in its varnel/ folder (installed). Without
// it, an Error (processing) that names where it was looked for: a hostile file must
// not be decoded in the caller's process.
void IsolateDecoding();
