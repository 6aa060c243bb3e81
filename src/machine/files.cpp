#include "machine/files.h"

#include <algorithm>
#include <cstring>

#include "machine/trace.h"

namespace gloam {

FileHandle::~FileHandle() {
  if (file_) std::fclose(file_);
}

size_t FileHandle::Read(uint8_t* dest, size_t count) {
  size_t got = 0;
  if (std::fseek(file_, static_cast<long>(position_), SEEK_SET) == 0) got = std::fread(dest, 1, count, file_);
  if (got < count) std::memset(dest + got, 0, count - got);
  position_ += static_cast<int64_t>(count);
  return got;
}

int64_t FileHandle::Size() const {
  long here = std::ftell(file_);
  std::fseek(file_, 0, SEEK_END);
  long size = std::ftell(file_);
  std::fseek(file_, here, SEEK_SET);
  return size;
}

void FileHandle::SetPosition(int64_t byteNumber) { position_ = std::max<int64_t>(byteNumber - 1, 0); }

std::filesystem::path FileService::Resolve(const std::string& name) const { return folder_ / name; }

std::unique_ptr<FileHandle> FileService::OpenForReading(const std::string& name) {
  std::FILE* f = std::fopen(Resolve(name).c_str(), "rb");
  if (!f) return nullptr;
  return std::make_unique<FileHandle>(f, false);
}

std::unique_ptr<FileHandle> FileService::OpenReadWrite(const std::string& name) {
  auto path = Resolve(name);
  bool created = false;
  bool writable = true;
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      // Opening a missing file for reading and writing creates it empty.
      f = std::fopen(path.c_str(), "w+b");
      created = f != nullptr;
    } else {
      f = std::fopen(path.c_str(), "rb");
      writable = false;
    }
  }
  if (!f) return nullptr;
  if (trace_.Enabled()) trace_.Emit("open", {{"file", Cp437ToUtf8(name)}, {"created", created}});
  return std::make_unique<FileHandle>(f, writable);
}

}  // namespace gloam
