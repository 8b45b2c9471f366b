#pragma once

// The decoder process's loop (see DecoderProcess.h): answers the main process's requests
// on `socket`, one at a time. Each goes to a child forked ahead of need or, for the
// pixels of the file whose header came last, to the child that read it, and is
// answered as soon as the child has left its result, or has ended, or its wall-clock
// limit has run out. `report` is the first stderr, for the children's reports. Ends
// when the main process does.
[[noreturn]] void ServeDecodeRequests(int socket, int report);
