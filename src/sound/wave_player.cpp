// The port, register and command numbers here are the program's own view of the card
// and the PC, kept apart from the emulated devices' numbers on purpose: the two sides
// meet only at the ports, and the sound tests hold them together.
#include "sound/wave_player.h"

#include <cstdint>
#include <memory>

#include "console/console.h"
#include "machine/machine.h"
#include "console/program.h"
#include "sound/blaster_settings.h"
#include "sound/dma_playback.h"
#include "sound/dsp_access.h"
#include "sound/wave_header.h"

namespace gloam {

namespace {

// The most sound bytes one DMA block carries.
constexpr int16_t kBlockLimit = 7053;
// The interrupt controller's command port and its non-specific end-of-interrupt.
constexpr uint16_t kInterruptCommandPort = 0x20;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr char kEscapeKey[] = "\x1b";

[[noreturn]] void EndWithMessage(Program& program, const char* message) {
  program.console.PrintText(message, Ending::EndLine);
  program.console.WaitForKey();
  program.console.EndProgram();
}

}  // namespace

void PlayWave(Program& program, const std::string& fileName) {
  program.basePort = ReadBlasterSettings(program);
  if (program.basePort == kBadDmaChannel) EndWithMessage(program, "Bad DMA Channel specified!");
  if (program.basePort == kNoPortBase) EndWithMessage(program, "No Port Base Address Given!");
  if (program.basePort == kNoBlasterSetting) {
    EndWithMessage(program, "No BLASTER Environment Variable Set!");
  }
  if (ResetDsp(program) != kTrue) EndWithMessage(program, "SoundBlaster Card Would Not Reset!");
  WaveHeader header = ReadWaveHeader(program.machine.files(), fileName);
  if (header.headerValid != kTrue) EndWithMessage(program, "Bad Wave File Format");

  // A header that names no channels or no rate gives the card nothing it can play.
  bool playable = int64_t{header.channelCount} * header.sampleRate != 0;

  // One buffer for every block of the sound; the allocator keeps it inside one 64 KB
  // page, as the DMA controller cannot carry a transfer across one.
  DmaMemory::Block buffer = program.machine.dmaMemory().Allocate(kBlockLimit);
  if (!buffer) throw RunTimeFailure("Out of memory");

  WriteDsp(program, kDspSpeakerOn);
  {  // the file is closed before the speaker goes off
    std::unique_ptr<FileHandle> file = program.machine.files().OpenReadWrite(fileName);
    if (!file) throw RunTimeFailure("cannot open or create " + fileName);
    int16_t blockNumber = 0;
    int64_t firstSoundByte = int64_t{header.headerLength} + 1;
    if (firstSoundByte < 1) throw RunTimeFailure("Bad record number");
    file->SetPosition(firstSoundByte);
    int32_t remaining = header.dataLength;
    do {
      if (program.console.PollKey() == kEscapeKey) break;
      // The block counter is a 16-bit integer: the 32,768th block (a sound of more
      // than 231 MB) overflows it, and an overflow is a run-time failure, as any other
      // is. It never wraps round to 1 to set the rate and mixer again.
      if (blockNumber == INT16_MAX) throw RunTimeFailure("Overflow");
      ++blockNumber;
      int32_t blockLength = kBlockLimit < remaining ? kBlockLimit : remaining;
      remaining -= blockLength;
      // A length of 0 or less (an empty or negative data length) is no block at all.
      if (blockLength <= 0 || !playable) break;
      file->Read(buffer.Data(), static_cast<size_t>(blockLength));
      PlayDmaBlock(program, buffer, static_cast<int16_t>(blockLength), header.sampleRate,
                   header.byteRate, header.channelCount, blockNumber);
    } while (remaining > 0);
    program.machine.ports().Out(kInterruptCommandPort, kEndOfInterrupt);
  }
  WriteDsp(program, kDspSpeakerOff);
}

}  // namespace gloam
