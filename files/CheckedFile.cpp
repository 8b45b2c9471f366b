/*
 * Sequential writes go through a stdio stream, while reads and writes at an offset use its
 * descriptor directly, so those flush the stream first. m_pos follows the stream's position: seek
 * and write move it, pread and pwrite leave it alone. A write's outcome passes through Written,
 * which has Failed keep the error until Finish returns it.
 */
#include "files/CheckedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

CheckedFile::CheckedFile(const std::string& path) : IOProxy(path, Write) {
  errno = 0;
  file_ = std::fopen(path.c_str(), "w+b");
  if (!file_) Failed();
}

CheckedFile::~CheckedFile() {
  if (file_) std::fclose(file_);
}

bool CheckedFile::seek(int64_t offset) {
  if (!file_ || offset < 0 || fseeko(file_, offset, SEEK_SET) != 0) return false;
  m_pos = offset;
  return true;
}

size_t CheckedFile::read(void* data, size_t size) {
  const size_t done = pread(data, size, m_pos);
  seek(m_pos + static_cast<int64_t>(done));  // the stream goes on from there
  return done;
}

size_t CheckedFile::write(const void* data, size_t size) {
  if (!file_ || size == 0) return size;  // some writers hand over nothing, as a null pointer
  errno = 0;
  const size_t done = std::fwrite(data, 1, size, file_);
  m_pos += static_cast<int64_t>(done);
  return Written(done, size, m_pos);
}

size_t CheckedFile::pread(void* data, size_t size, int64_t offset) {
  if (!file_ || size == 0 || offset < 0 || std::fflush(file_) != 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fileno(file_), static_cast<char*>(data) + done, size - done, offset + static_cast<int64_t>(done));
    // A signal may interrupt the call before any byte moves, so it is tried again; end of file
    // gives 0 and ends the loop with a short count.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t CheckedFile::pwrite(const void* data, size_t size, int64_t offset) {
  if (!file_ || size == 0) return size;
  errno = 0;
  // An end of 0 leaves size_ as it was, since nothing was written at the offset.
  if (offset < 0 || std::fflush(file_) != 0) return Written(0, size, 0);
  size_t done = 0;
  while (done < size) {
    const ssize_t put =
        ::pwrite(fileno(file_), static_cast<const char*>(data) + done, size - done, offset + static_cast<int64_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return Written(done, size, offset + static_cast<int64_t>(done));
}

void CheckedFile::StartWriteBack() {
  if (!file_) return;
  errno = 0;
  if (std::fflush(file_) != 0) return Failed();  // kept for Finish, as a failed write is
#ifdef __linux__
  ::sync_file_range(fileno(file_), 0, 0, SYNC_FILE_RANGE_WRITE);  // advice: its failure changes nothing
#endif
}

void CheckedFile::flush() const {
  if (file_) std::fflush(file_);
}

int CheckedFile::Finish() {
  if (file_) {
    errno = 0;
    if (std::fflush(file_) != 0) Failed();
    if (std::fclose(file_) != 0) Failed();
    // Null keeps the destructor from closing the stream twice, and lets a second Finish return the
    // same error.
    file_ = nullptr;
  }
  return error_;
}

// If 6 of 10 bytes go in at offset 100, `end` is 106: size_ becomes at least 106, the error is
// kept, and 10 is returned.
size_t CheckedFile::Written(size_t done, size_t size, int64_t end) {
  size_ = std::max(size_, end);
  if (done != size) Failed();
  return size;
}

void CheckedFile::Failed() {
  // Callers zero errno beforehand, so 0 here means the call gave no reason, and EIO keeps the
  // failure from reading as success.
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}
