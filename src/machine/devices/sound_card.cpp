/*
 * Plays the blocks the DSP starts. The constructor gives the DSP a callback into StartBlock, which
 * fetches the bytes by DMA, asks the mixer for channels and volume at that moment, and passes them
 * to the backend. The end time that comes back goes to the DMA controller.
 */
#include "machine/devices/sound_card.h"

#include <cmath>

#include "machine/backend.h"
#include "machine/trace.h"

namespace gloam {

SoundCard::SoundCard(const Wiring& wiring, uint16_t basePort, int dmaChannel)
    : memory_(wiring.memory),
      dma_(wiring.dma),
      backend_(wiring.backend),
      trace_(wiring.trace),
      dmaChannel_(dmaChannel),
      dsp_(basePort, [this](const DspBlock& block) { StartBlock(block); }),
      mixer_(basePort) {
  mixerPorts_ = wiring.ports.Attach(static_cast<uint16_t>(basePort + Mixer::kIndexOffset),
                                       static_cast<uint16_t>(basePort + Mixer::kDataOffset),
                                       mixer_);
  dspPorts_ = wiring.ports.Attach(static_cast<uint16_t>(basePort + Dsp::kResetOffset),
                                     static_cast<uint16_t>(basePort + Dsp::kLastOffset), dsp_);
}

// The divisor runs from 1 to 256, never zero. A time constant of 131 gives 1000000 / 125 = 8000
// frames a second in mono, 4000 in stereo.
double SoundCard::FrameRate(uint8_t timeConstant, int channels) {
  return 1000000.0 / (256 - timeConstant) / channels;
}

void SoundCard::StartBlock(const DspBlock& block) {
  DmaController& controller = dma_.ControllerOf(dmaChannel_);
  int k = DmaSystem::NumberOnController(dmaChannel_);
  DmaController::Transfer transfer =
      controller.Read(k, block.bytes, memory_);
  // Without its DMA channel the DSP has nothing to play and waits; nothing is heard
  // and no terminal count ever comes.
  if (transfer.bytes.empty()) return;

  int channels = mixer_.Stereo() ? 2 : 1;
  double frameRate = FrameRate(block.timeConstant, channels);
  trace_.Block(transfer.bytes.size(), std::lround(frameRate), channels, block.highSpeed);
  // With the speaker off the block is still played, at volume 0, so its end time and interrupt
  // still come.
  double volume = block.speakerOn ? mixer_.Volume() : 0.0;
  double end = backend_.PlayCardBlock(transfer.bytes, frameRate, channels, volume);
  if (transfer.terminalCount) controller.FinishAt(k, end);
  dsp_.RaiseInterrupt();
}

}  // namespace gloam
