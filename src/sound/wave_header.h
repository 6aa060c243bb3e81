// The header of an 8-bit RIFF/WAVE sound file: where its sound data begins, how long
// it is, and the rates the card needs.
#pragma once

#include <cstdint>
#include <string>

namespace gloam {

class FileService;

struct WaveHeader {
  int16_t headerLength = 0;  // low 16 bits of the position after the data length
  int32_t dataLength = 0;
  int16_t channelCount = 0;
  int32_t sampleRate = 0;
  int32_t byteRate = 0;
  int16_t headerValid = 0;   // -1 when the tags and the sample width passed
};

// Opens the file for reading and writing (a missing one is created empty), reads its
// header field by field and closes it. A file that can neither be opened nor created
// throws RunTimeFailure.
WaveHeader ReadWaveHeader(FileService& files, const std::string& fileName);

}  // namespace gloam
