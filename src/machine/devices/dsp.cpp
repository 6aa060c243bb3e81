#include "machine/devices/dsp.h"

namespace gloam {

namespace {
// The version this card reports: 3.02, the stereo generation that has the mixer.
constexpr uint8_t kVersionMajor = 3;
constexpr uint8_t kVersionMinor = 2;
}  // namespace

int Dsp::ParameterCount(uint8_t command) {
  switch (command) {
    case 0x10:  // direct output of one sample
    case 0x38:  // MIDI byte out
    case kSetTimeConstant:
    case kIdentify:
    case 0xE2:  // DMA identification
    case kWriteTest:
      return 1;
    case kSingleCycleOutput:
    case 0x16:  // 2-bit ADPCM output
    case 0x17:
    case 0x24:  // 8-bit input
    case 0x41:  // output rate in hertz (later cards)
    case 0x42:  // input rate in hertz (later cards)
    case kSetHighSpeedLength:
    case 0x74:  // 4-bit ADPCM output
    case 0x75:
    case 0x76:  // 2.6-bit ADPCM output
    case 0x77:
    case 0x80:  // silence for a length
      return 2;
    default:
      // The 16-bit generation's 0xB0 to 0xCF commands take a mode and a length.
      if (command >= 0xB0 && command <= 0xCF) return 3;
      return 0;
  }
}

void Dsp::Reset() {
  haveCommand_ = false;
  parameters_.clear();
  replies_.clear();
  speakerOn_ = false;
  interruptPending_ = false;
  highSpeedLength_ = 0x07FF;
  replies_.push_back(kResetAnswer);
}

uint8_t Dsp::In(uint16_t port) {
  switch (port - basePort_) {
    case kReadDataOffset:
      if (!replies_.empty()) {
        lastRead_ = replies_.front();
        replies_.pop_front();
      }
      return lastRead_;
    case kWriteOffset:
      // Our DSP takes every byte at once; the low bits read as ones, as on the card.
      return static_cast<uint8_t>(inReset_ ? 0xFF : 0x7F);
    case kReadStatusOffset:
      interruptPending_ = false;
      return static_cast<uint8_t>(replies_.empty() ? 0x7F : 0xFF);
    default:
      return 0xFF;
  }
}

void Dsp::Out(uint16_t port, uint8_t value) {
  switch (port - basePort_) {
    case kResetOffset:
      if (value & 1) {
        inReset_ = true;
      } else if (inReset_) {
        inReset_ = false;
        Reset();
      }
      break;
    case kWriteOffset:
      if (!inReset_) TakeByte(value);
      break;
    default:
      break;
  }
}

void Dsp::TakeByte(uint8_t value) {
  if (!haveCommand_) {
    command_ = value;
    haveCommand_ = true;
    parameters_.clear();
  } else {
    parameters_.push_back(value);
  }
  if (static_cast<int>(parameters_.size()) == ParameterCount(command_)) {
    haveCommand_ = false;
    Execute();
  }
}

void Dsp::Execute() {
  auto word = [this] { return static_cast<uint16_t>(parameters_[0] | (parameters_[1] << 8)); };
  switch (command_) {
    case kSetTimeConstant:
      timeConstant_ = parameters_[0];
      break;
    case kSingleCycleOutput:
      startBlock_(DspBlock{word() + 1u, timeConstant_, false, speakerOn_});
      break;
    case kSetHighSpeedLength:
      highSpeedLength_ = word();
      break;
    case kHighSpeedOutput:
      startBlock_(DspBlock{highSpeedLength_ + 1u, timeConstant_, true, speakerOn_});
      break;
    case kSpeakerOn:
      speakerOn_ = true;
      break;
    case kSpeakerOff:
      speakerOn_ = false;
      break;
    case kSpeakerStatus:
      replies_.push_back(speakerOn_ ? 0xFF : 0x00);
      break;
    case kIdentify:
      replies_.push_back(static_cast<uint8_t>(~parameters_[0]));
      break;
    case kVersion:
      replies_.push_back(kVersionMajor);
      replies_.push_back(kVersionMinor);
      break;
    case kWriteTest:
      testRegister_ = parameters_[0];
      break;
    case kReadTest:
      replies_.push_back(testRegister_);
      break;
    default:  // taken with its parameters and ignored
      break;
  }
}

}  // namespace gloam
