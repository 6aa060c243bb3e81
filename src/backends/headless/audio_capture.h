// The headless run's audio capture: everything sounded, mixed, as 16-bit mono PCM in a
// WAVE file, written as the virtual clock moves on, so that a run of any length holds
// only the sound that may still change (the tone or block now sounding) in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gloam {

class AudioCapture {
 public:
  static constexpr int kRate = 44100;
  // A WAVE file counts its bytes in 32 bits, its RIFF chunk's 36 bytes of header
  // included: at most this many bytes of samples (a little under 13 h 32 min).
  static constexpr uint64_t kWaveDataLimit = (0xFFFFFFFFull - 36) & ~1ull;

  explicit AudioCapture(uint64_t byteLimit = kWaveDataLimit) : byteLimit_(byteLimit & ~1ull) {}
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Creates the file and writes its header. False with `error` when it cannot.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return out_ != nullptr; }

  // Samples [first, first + count) to mix into; everything before `settled` (the
  // virtual clock's sample, which no later sound starts before) may be written out.
  float* MixAt(int64_t first, size_t count, int64_t settled);
  // Writes out the samples before `settled`, where enough of them have gathered.
  void Settle(int64_t settled);

  // Writes everything up to sample `end` (silence where nothing sounded), puts the
  // sizes into the header and closes the file. False with `error` when the file
  // could not be written; `limited` tells that the capture stopped at the WAVE limit.
  bool Finish(int64_t end, std::string& error);
  bool Limited() const { return limited_; }
  // Seconds of sound in the file.
  double SecondsWritten() const { return static_cast<double>(written_) / 2 / kRate; }

 private:
  void WriteOut(int64_t upTo);
  void Put(const int16_t* samples, size_t count);

  uint64_t byteLimit_;
  std::FILE* out_ = nullptr;
  std::string path_;
  // Sounds still mixing: sample base_ onwards.
  int64_t base_ = 0;
  std::vector<float> pending_;
  uint64_t written_ = 0;  // bytes of samples in the file
  bool limited_ = false;
  int writeError_ = 0;
};

}  // namespace gloam
