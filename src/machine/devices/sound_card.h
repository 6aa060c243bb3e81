// The sound card: its DSP and mixer on the port bus at the base port, and the glue
// that, when the DSP starts a block, pulls the bytes through the card's DMA channel
// and hands them to the backend to be heard.
#pragma once

#include <cstdint>

#include "machine/devices/dma_controller.h"
#include "machine/devices/dsp.h"
#include "machine/devices/mixer.h"
#include "machine/ports.h"

namespace gloam {

class Backend;
class Trace;

class SoundCard {
 public:
  // What the card is plugged into: the port bus it answers on, the memory and DMA
  // channel it plays from, where its sound goes, and the trace of its blocks.
  struct Wiring {
    PortBus& ports;
    const DmaMemory& memory;
    DmaSystem& dma;
    Backend& backend;
    Trace& trace;
  };
  SoundCard(const Wiring& wiring, uint16_t basePort, int dmaChannel);
  SoundCard(const SoundCard&) = delete;
  SoundCard& operator=(const SoundCard&) = delete;

  Dsp& dsp() { return dsp_; }
  Mixer& mixer() { return mixer_; }

  // Frames a second per channel for a time constant: the DSP's rate is shared out
  // among the channels when the mixer is in stereo.
  static double FrameRate(uint8_t timeConstant, int channels);

 private:
  void StartBlock(const DspBlock& block);

  const DmaMemory& memory_;
  DmaSystem& dma_;
  Backend& backend_;
  Trace& trace_;
  int dmaChannel_;
  Dsp dsp_;
  Mixer mixer_;
  PortBus::Attachment mixerPorts_, dspPorts_;
};

}  // namespace gloam
