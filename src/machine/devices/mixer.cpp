/*
 * Reaches a bank of registers through two ports: the index port selects one, and the data port
 * reads or writes it until another is selected. Writing data to the reset register restores the
 * defaults but keeps the index.
 */
#include "machine/devices/mixer.h"

namespace gloam {

void Mixer::Reset() {
  registers_.fill(0);
  // Volumes come back at the middle of their range, mono, filter on.
  registers_[kVoiceVolumeRegister] = 0x99;
  registers_[kMasterVolumeRegister] = 0x99;
}

uint8_t Mixer::In(uint16_t port) {
  switch (port - basePort_) {
    case kIndexOffset:
      return index_;
    case kDataOffset:
      return registers_[index_];
    default:
      return 0xFF;
  }
}

void Mixer::Out(uint16_t port, uint8_t value) {
  switch (port - basePort_) {
    case kIndexOffset:
      index_ = value;
      break;
    case kDataOffset:
      if (index_ == kResetRegister) {
        Reset();
      } else {
        registers_[index_] = value;
      }
      break;
    default:
      break;
  }
}

double Mixer::Volume() const {
  uint8_t master = registers_[kMasterVolumeRegister];
  // Each nibble goes up to 15, so the sum is divided by 30: the default 0x99 gives 18 / 30 = 0.6.
  return ((master >> 4) + (master & 0x0F)) / 30.0;
}

}  // namespace gloam
