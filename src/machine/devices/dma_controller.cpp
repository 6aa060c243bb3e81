/*
 * Models the DMA controllers as port registers on one side and a byte source for a device on the
 * other. The program sets address, count, mode and mask through Out; the device then pulls bytes
 * with Read, which advances the current address and count. Running out of count does not show in
 * the status by itself: FinishAt gives the end a time, and ReadStatus reports it once the backend
 * agrees that the transfer has ended.
 */
#include "machine/devices/dma_controller.h"

#include <algorithm>

#include "machine/backend.h"

namespace gloam {

namespace {
// Page register of each channel, as the AT wired them.
constexpr std::array<uint8_t, 8> kPagePortOfChannel = {0x87, 0x83, 0x81, 0x82,
                                                       0x8F, 0x8B, 0x89, 0x8A};
}  // namespace

// The low four bits of the port pick the register: channel 1 has port 0x83, so its page is in
// register 3.
uint8_t DmaPageRegisters::Page(int channel) const {
  return registers_[kPagePortOfChannel[channel & 7] & 0x0F];
}

DmaController::DmaController(Backend& backend, DmaPageRegisters& pages, int firstChannel,
                             uint16_t firstPort, int portSpacing)
    : backend_(backend),
      pages_(pages),
      firstChannel_(firstChannel),
      firstPort_(firstPort),
      spacing_(portSpacing) {}

// Masks all four channels and drops pending finishes, but leaves addresses, counts and modes as
// programmed.
void DmaController::MasterClear() {
  for (Channel& channel : channels_) {
    channel.masked = true;
    channel.finishesAt.reset();
  }
  highByteNext_ = false;
  terminalCounts_ = 0;
}

// Takes a 16-bit register in two writes, low byte first: 0x34 then 0x12 gives 0x1234. One
// flip-flop serves all channels, reads as well as writes, so a stray single access swaps the
// halves of the next word until the flip-flop is cleared. Each write also reloads the current
// value from the base.
void DmaController::WriteWord(uint16_t& base, uint16_t& current, uint8_t value) {
  if (highByteNext_) {
    base = static_cast<uint16_t>((base & 0x00FF) | (value << 8));
  } else {
    base = static_cast<uint16_t>((base & 0xFF00) | value);
  }
  current = base;
  highByteNext_ = !highByteNext_;
}

uint8_t DmaController::ReadWord(uint16_t value) {
  uint8_t byte = highByteNext_ ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
  highByteNext_ = !highByteNext_;
  return byte;
}

// Channel k shows as bit 4 + k while its transfer runs and as bit k once it has ended, so channel
// 1 goes from 0x20 to 0x02. The ended bit appears in one read only.
uint8_t DmaController::ReadStatus() {
  double now = backend_.Now();
  std::optional<double> busyUntil;
  uint8_t requests = 0;
  for (int k = 0; k < 4; ++k) {
    Channel& channel = channels_[k];
    if (!channel.finishesAt) continue;
    // A transfer that was started a moment ago cannot have ended yet: the first look
    // at the status after a start always finds it running, however fast the clock
    // of the backend has moved meanwhile.
    if (channel.seenRunning && backend_.TransferEnded(now >= *channel.finishesAt, *channel.finishesAt)) {
      terminalCounts_ |= static_cast<uint8_t>(1u << k);
      channel.finishesAt.reset();
      continue;
    }
    channel.seenRunning = true;
    requests |= static_cast<uint8_t>(0x10u << k);
    if (now < *channel.finishesAt) {
      busyUntil = busyUntil ? std::min(*busyUntil, *channel.finishesAt) : *channel.finishesAt;
    }
  }
  uint8_t status = static_cast<uint8_t>(terminalCounts_ | requests);
  terminalCounts_ = 0;  // reading the status clears the terminal-count bits
  // The backend is told the earliest finish still ahead of the clock, not the latest, so the first
  // channel to end is not passed over.
  if (busyUntil) backend_.DeviceBusy(*busyUntil);
  return status;
}

uint8_t DmaController::In(uint16_t port) {
  int offset = port - firstPort_;
  // With a spacing of 2 the odd ports hold no register: 0xC1 is offset 1 and reads as 0xFF.
  if (offset < 0 || offset % spacing_ != 0) return 0xFF;
  int reg = offset / spacing_;
  if (reg < 8) {
    const Channel& channel = channels_[reg / 2];
    return ReadWord(reg % 2 == 0 ? channel.currentAddress : channel.currentCount);
  }
  if (reg == kStatusRegister) return ReadStatus();
  if (reg == kMasterClearRegister) return 0;  // the temporary register
  return 0xFF;
}

void DmaController::Out(uint16_t port, uint8_t value) {
  int offset = port - firstPort_;
  if (offset < 0 || offset % spacing_ != 0) return;
  int reg = offset / spacing_;
  if (reg < 8) {
    Channel& channel = channels_[reg / 2];
    if (reg % 2 == 0) {
      WriteWord(channel.baseAddress, channel.currentAddress, value);
    } else {
      WriteWord(channel.baseCount, channel.currentCount, value);
    }
    return;
  }
  // Only the single mask and mode registers name a channel in their low two bits; the other cases
  // ignore this reference.
  Channel& named = channels_[value & 3];
  switch (reg) {
    case kSingleMaskRegister:
      named.masked = (value & 0x04) != 0;
      break;
    case kModeRegister:
      named.mode = value;
      break;
    case kClearFlipFlopRegister:
      highByteNext_ = false;
      break;
    case kMasterClearRegister:
      MasterClear();
      break;
    case kClearMasksRegister:
      for (Channel& channel : channels_) channel.masked = false;
      break;
    case kAllMasksRegister:
      for (int k = 0; k < 4; ++k) channels_[k].masked = (value & (1u << k)) != 0;
      break;
    default:  // command and request registers: nothing on our machine depends on them
      break;
  }
}

DmaController::Transfer DmaController::Read(int k, uint32_t wanted, const DmaMemory& memory) {
  Transfer transfer;
  Channel& channel = channels_[k];
  if (channel.masked || (channel.mode & kTransferTypeMask) != kReadTransfer) return transfer;
  uint32_t page = pages_.Page(firstChannel_ + k);
  // The count register holds one less than the number of bytes, so a count of 3 stands for 4 bytes
  // and the reserve adds one.
  transfer.bytes.reserve(std::min<uint32_t>(wanted, channel.currentCount + 1u));
  while (transfer.bytes.size() < wanted) {
    transfer.bytes.push_back(memory.Read((page << 16) | channel.currentAddress));
    // The address counts within its 64 KB page; the page register never changes.
    channel.currentAddress = static_cast<uint16_t>(
        channel.currentAddress + ((channel.mode & kAddressDown) ? -1 : 1));
    // Zero is tested before the decrement because the byte at count 0 still belongs to the
    // transfer. Afterwards the count wraps to 0xFFFF unless auto-initialise reloads it.
    bool ranOut = channel.currentCount == 0;
    channel.currentCount = static_cast<uint16_t>(channel.currentCount - 1);
    if (ranOut) {
      transfer.terminalCount = true;
      if (channel.mode & kAutoInitialise) {
        channel.currentAddress = channel.baseAddress;
        channel.currentCount = channel.baseCount;
      } else {
        channel.masked = true;  // a single transfer masks its channel at the end
      }
      // Stops at the terminal count even after a reload, so one call never runs from one block
      // into the next, and the caller may get fewer bytes than it wanted.
      break;
    }
  }
  return transfer;
}

void DmaController::FinishAt(int k, double time) {
  channels_[k].finishesAt = time;
  // Cleared for each new transfer, so that its first status read reports it as running.
  channels_[k].seenRunning = false;
}

DmaSystem::DmaSystem(PortBus& ports, Backend& backend)
    : first_(backend, pages_, 0, 0x00, 1), second_(backend, pages_, 4, 0xC0, 2) {
  pagePorts_ = ports.Attach(DmaPageRegisters::kFirstPort, DmaPageRegisters::kLastPort, pages_);
  firstPorts_ = ports.Attach(first_.FirstPort(), first_.LastPort(), first_);
  // LastPort is 0xDE here; one more port takes in 0xDF, the odd neighbour of the last register.
  secondPorts_ = ports.Attach(second_.FirstPort(), static_cast<uint16_t>(second_.LastPort() + 1),
                              second_);
}

}  // namespace gloam
