// The file service the program uses: bare names relative to the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace gloam {

class Trace;

// What tells one state of a file from another without reading it: which file it is,
// its length, and when its bytes and its entry were last changed (nanoseconds since
// 1970). Any write, truncation, change of mode or replacement of the file moves the
// last of them to the system's time of that change.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};
// The system's time of day in nanoseconds since 1970, the clock file stamps are taken from.
int64_t SystemTimeNanos();

// An open file; closed when it goes.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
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
  // The file's length in bytes.
  int64_t Size() const;
  // The open file's stamp; nullopt when the system cannot say.
  std::optional<FileStamp> Stamp() const;

 private:
  int fd_;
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

  // The stamp of the regular file at a path (a name resolved by Resolve), without
  // opening it; nullopt when it is missing, cannot be looked at, or is no regular file.
  static std::optional<FileStamp> StampAt(const char* path);

  // Where a name stands: relative to the data folder.
  std::filesystem::path Resolve(const std::string& name) const;

 private:
  std::filesystem::path folder_;
  Trace& trace_;
};

}  // namespace gloam
