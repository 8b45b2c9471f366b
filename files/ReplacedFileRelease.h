#pragma once

#include <string>

// Renaming a file over another frees the replaced file's blocks inside rename(), which
// takes about 50 ms for 100 MB on an ext4 mounted with discard, and that rename is on
// the path of a frame's commit, which the next frame waits for. So a file about to be
// replaced is held first (by an O_PATH descriptor: nothing is opened, a link or a
// device is not followed or touched), the rename then only takes its name away, and the
// hold is closed, freeing the blocks, on a thread of its own.

// Holds whatever `path` names, without following a link: -1 when nothing is there (or
// it cannot be held; the rename then frees it itself, as without a hold).
int HoldReplacedFile(const std::string& path);

// Closes `held` (from HoldReplacedFile; -1 is nothing) on the release thread, in the
// order given. A process that ends before the thread gets to them closes them as it
// exits.
void ReleaseReplacedFile(int held);
