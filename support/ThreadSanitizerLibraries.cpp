// Built into thread-sanitizer builds only. OpenImageIO, OpenEXR, the zlib it
// decompresses with and cpp-httplib are not built with the sanitizer: the locks and
// queues of their own thread pools are invisible to it, so what their worker threads do
// looks like races (seen: memmove in OpenImageIO's pool queue, inflate in an OpenEXR
// worker against the decoder's destructor, memcmp against memcpy between two of
// cpp-httplib's workers). Reports with a frame in those libraries are muted; every other
// report, and all lock tracking, stays on.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libOpenImageIO_Util.so\n"
         "race:libOpenImageIO.so\n"
         "race:libOpenEXR-3_1.so\n"
         "race:libIlmThread-3_1.so\n"
         "race:libz.so\n"
         "race:libcpp-httplib.so\n";
}
