#pragma once

// A child of the decoder process (see DecoderProcess.h), once it is forked: it sets
// itself up as a spare while no request is known, waits on `socket` (its end) for the
// one that makes it the decoder of one file, then decodes that file's header and, when
// they are asked for next, its pixels, under its limits. `report` is the first stderr,
// where a sanitizer's reports and, with -v, the libraries' chatter go; `threads` the
// library's thread count the last request asked for (0: none known yet).
[[noreturn]] void RunDecoderChild(int socket, int report, int threads);
