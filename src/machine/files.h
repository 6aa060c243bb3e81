// The file service the program uses: bare names relative to the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace gloam {

class Trace;

// An open file; closed when it goes.
class FileHandle {
 public:
  FileHandle(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Reads `count` bytes at the position and moves it on; bytes beyond the end of the
  // file are delivered as zero. Returns the bytes that really came from the file.
  size_t Read(uint8_t* dest, size_t count);
  // Bytes from the start of the file to the next byte to be read.
  int64_t Position() const { return position_; }
  // The next read begins with byte `byteNumber`, the first byte being byte 1.
  void SetPosition(int64_t byteNumber);
  bool Writable() const { return writable_; }
  // The file's length in bytes.
  int64_t Size() const;

 private:
  int fd_;
  bool writable_;
  int64_t position_ = 0;
};

class FileService {
 public:
  FileService(std::filesystem::path folder, Trace& trace)
      : folder_(std::move(folder)), trace_(trace) {}

  const std::filesystem::path& Folder() const { return folder_; }

  // For reading only; nullptr when the file is missing or cannot be read, or is no
  // regular file (a folder, a device, a pipe: it is not waited for).
  std::unique_ptr<FileHandle> OpenForReading(const std::string& name);
  // For reading and writing of raw bytes: a missing file is created empty, a file
  // that may not be written is opened for reading only. A trace event `open`.
  // nullptr when it can neither be opened nor created, or is no regular file.
  std::unique_ptr<FileHandle> OpenReadWrite(const std::string& name);

  // Where a name stands: relative to the data folder.
  std::filesystem::path Resolve(const std::string& name) const;

 private:
  std::filesystem::path folder_;
  Trace& trace_;
};

}  // namespace gloam
