#pragma once

#include <OpenImageIO/filesystem.h>

#include <cstdint>
#include <cstdio>

// The file an output is written to, handed to the writer of every format that takes
// one. Not all of the image library's writers report a failed write as an error (its
// PNG, Targa and BMP writers pass over it, and a full disk leaves a short file that
// looks complete; its JPEG writer ends the process on the spot, leaving the temporary
// file). So the file remembers the first write that failed and tells the writer that
// every write succeeded: the writer runs to its end, and the failure is reported by
// Finish.
//
// The file behaves as one file whichever calls a writer makes: it is open for reading
// as well, and reads, writes at an offset and the stream all see the same bytes, the
// buffered ones included (the library's own file proxy reads nothing once opened for
// writing, and writes at an offset behind its buffer's back). The TIFF writer is not
// handed one all the same: it reads nothing back through any file proxy, which it needs
// to do to add an Exif directory (see WritableFormats).
class CheckedFile final : public OIIO::Filesystem::IOProxy {
 public:
  // Creates (or empties) the file at `path`; Opened() says whether that worked.
  explicit CheckedFile(const std::string& path);
  ~CheckedFile() override;
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  bool Opened() const { return file_ != nullptr; }

  // Not "file": given a file proxy, a writer may take its FILE* and write past the checks.
  const char* proxytype() const override { return "checked file"; }
  bool seek(int64_t offset) override;
  size_t read(void* data, size_t size) override;
  size_t write(const void* data, size_t size) override;
  size_t pread(void* data, size_t size, int64_t offset) override;
  size_t pwrite(const void* data, size_t size, int64_t offset) override;
  size_t size() const override { return static_cast<size_t>(size_); }
  void flush() const override;

  // Hands the disk the bytes written so far, without waiting for it: a writer that
  // calls this as it goes has most of its file on disk by its fsync, rather than
  // starting it all then.
  void StartWriteBack();

  // Flushes and closes the file: 0, or the error of the first write that failed.
  int Finish();

 private:
  size_t Written(size_t done, size_t size, int64_t end);
  void Failed();

  FILE* file_ = nullptr;
  int64_t size_ = 0;  // the end of the furthest byte written
  int error_ = 0;
};
