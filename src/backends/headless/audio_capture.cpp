#include "backends/headless/audio_capture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "machine/wave_file.h"

namespace gloam {

namespace {
// Samples gathered before they are written out, and written at a time.
constexpr int64_t kChunk = 1 << 16;
}  // namespace

AudioCapture::~AudioCapture() {
  if (out_) std::fclose(out_);
}

bool AudioCapture::Open(const std::string& path, std::string& error) {
  out_ = std::fopen(path.c_str(), "wb");
  if (!out_) {
    error = std::strerror(errno);
    return false;
  }
  path_ = path;
  // Until the end of the run puts in the real sizes, the header claims the most a
  // file can hold, as a stream of unknown length does.
  const auto header = PcmWaveHeader(1, kRate, 16, static_cast<uint32_t>(byteLimit_));
  if (std::fwrite(header.data(), 1, header.size(), out_) != header.size()) writeError_ = errno ? errno : EIO;
  return true;
}

float* AudioCapture::MixAt(int64_t first, size_t count, int64_t settled) {
  Settle(settled);
  // Nothing starts before what is written already; were it to, it would start there.
  first = std::max(first, base_);
  size_t offset = static_cast<size_t>(first - base_);
  if (pending_.size() < offset + count) pending_.resize(offset + count, 0.0f);
  return pending_.data() + offset;
}

void AudioCapture::Settle(int64_t settled) {
  if (settled - base_ >= kChunk) WriteOut(settled);
}

void AudioCapture::Put(const int16_t* samples, size_t count) {
  if (limited_ || writeError_ || !out_) return;
  uint64_t room = (byteLimit_ - written_) / 2;
  if (count >= room) {
    count = static_cast<size_t>(room);
    limited_ = true;
  }
  if (count == 0) return;
  if (std::fwrite(samples, 2, count, out_) != count) {
    writeError_ = errno ? errno : EIO;
    return;
  }
  written_ += count * 2;
}

void AudioCapture::WriteOut(int64_t upTo) {
  if (upTo <= base_) return;
  auto total = static_cast<size_t>(upTo - base_);
  size_t sounded = std::min(total, pending_.size());
  if (!limited_ && !writeError_) {
    std::array<int16_t, kChunk> pcm;
    for (size_t at = 0; at < total && !limited_ && !writeError_;) {
      size_t n = std::min(total - at, pcm.size());
      for (size_t i = 0; i < n; ++i) {
        float level = at + i < sounded ? pending_[at + i] : 0.0f;
        if (std::isnan(level)) level = 0.0f;
        pcm[i] = static_cast<int16_t>(std::lround(std::clamp(level, -1.0f, 1.0f) * 32767.0f));
      }
      Put(pcm.data(), n);
      at += n;
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(sounded));
  base_ = upTo;
}

bool AudioCapture::Finish(int64_t end, std::string& error) {
  if (!out_) return false;
  WriteOut(std::max(end, base_ + static_cast<int64_t>(pending_.size())));
  // A file that cannot go back to its start (a pipe) keeps the header it began with.
  if (!writeError_ && std::fseek(out_, 0, SEEK_SET) == 0) {
    const auto header = PcmWaveHeader(1, kRate, 16, static_cast<uint32_t>(written_));
    if (std::fwrite(header.data(), 1, header.size(), out_) != header.size()) writeError_ = errno ? errno : EIO;
  }
  if (std::fclose(out_) != 0 && !writeError_) writeError_ = errno ? errno : EIO;
  out_ = nullptr;
  if (writeError_) {
    error = std::strerror(writeError_);
    return false;
  }
  return true;
}

}  // namespace gloam
