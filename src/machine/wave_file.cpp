/*
 * Builds a PCM wave header at fixed offsets in a zeroed array; PutLe writes the numbers low byte
 * first, whatever the machine's own byte order.
 */
#include "machine/wave_file.h"

#include <cstring>

namespace gloam {

namespace {
void PutLe(std::array<uint8_t, kWaveHeaderBytes>& header, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) header[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}
}  // namespace

std::array<uint8_t, kWaveHeaderBytes> PcmWaveHeader(int channels, uint32_t rate, int bitsPerSample,
                                                    uint32_t dataBytes) {
  // Bytes in one sample of all channels: 2 channels of 16 bits give 4, which at rate 44100 makes
  // 176400 bytes per second.
  const auto frameBytes = static_cast<uint32_t>(channels * bitsPerSample / 8);
  std::array<uint8_t, kWaveHeaderBytes> header{};
  std::memcpy(&header[0], "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36.
  PutLe(header, 4, 36 + dataBytes, 4);
  std::memcpy(&header[8], "WAVEfmt ", 8);
  PutLe(header, 16, 16, 4);                   // fmt chunk length
  PutLe(header, 20, 1, 2);                    // PCM
  PutLe(header, 22, static_cast<uint32_t>(channels), 2);
  PutLe(header, 24, rate, 4);
  PutLe(header, 28, rate * frameBytes, 4);    // bytes per second
  PutLe(header, 32, frameBytes, 2);           // block alignment
  PutLe(header, 34, static_cast<uint32_t>(bitsPerSample), 2);
  std::memcpy(&header[36], "data", 4);
  PutLe(header, 40, dataBytes, 4);
  return header;
}

}  // namespace gloam
