// The plain 44-byte header of a RIFF/WAVE file of PCM samples, as the game's sounds
// and the headless audio capture are written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace gloam {

inline constexpr size_t kWaveHeaderBytes = 44;

// `dataBytes` is the length of the sound data that follows the header.
std::array<uint8_t, kWaveHeaderBytes> PcmWaveHeader(int channels, uint32_t rate, int bitsPerSample,
                                                    uint32_t dataBytes);

}  // namespace gloam
