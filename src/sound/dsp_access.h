// Reaching the card's DSP through its ports: the reset handshake and the byte write,
// with the card's port map and the command bytes the sound routines send.
// The port, register and command numbers here are the program's own view of the card
// and the PC, kept apart from the emulated devices' numbers on purpose: the two sides
// meet only at the ports, and the sound tests hold them together.
#pragma once

#include <cstdint>
#include <functional>

namespace gloam {

struct Program;
class PortBus;

// Card ports, as offsets from the base port.
inline constexpr int16_t kMixerIndexPort = 0x04;
inline constexpr int16_t kMixerDataPort = 0x05;
inline constexpr int16_t kDspResetPort = 0x06;
inline constexpr int16_t kDspReadDataPort = 0x0A;
inline constexpr int16_t kDspWritePort = 0x0C;       // read: write status
inline constexpr int16_t kDspReadStatusPort = 0x0E;  // read: also acks the card's interrupt
inline constexpr uint8_t kDspBusyBit = 0x80;         // write status: cannot take a byte
inline constexpr uint8_t kDspDataWaitingBit = 0x80;  // read status: a byte waits
inline constexpr uint8_t kDspResetAnswer = 0xAA;

// DSP command bytes.
inline constexpr uint8_t kDspSetTimeConstant = 0x40;
inline constexpr uint8_t kDspSingleCycleOutput = 0x14;
inline constexpr uint8_t kDspSetHighSpeedLength = 0x48;
inline constexpr uint8_t kDspHighSpeedOutput = 0x91;
inline constexpr uint8_t kDspSpeakerOn = 0xD1;
inline constexpr uint8_t kDspSpeakerOff = 0xD3;

// Truth values of the sound routines.
inline constexpr int16_t kTrue = -1;
inline constexpr int16_t kFalse = 0;

// The time of day in seconds since midnight, as the console reads it.
using TimeOfDayReader = std::function<float()>;

// Seconds from `start` to `now`, also when midnight lies between them.
float SecondsSince(float start, float now);

// Returns once the time of day has moved on by at least `seconds`.
void WaitSeconds(const TimeOfDayReader& timeOfDay, float seconds);
void WaitSeconds(Program& program, float seconds);

// Resets the DSP: -1 when it answered 0xAA within the second after the reset pulse,
// else 0.
int16_t ResetDsp(PortBus& ports, int16_t basePort, const TimeOfDayReader& timeOfDay);
int16_t ResetDsp(Program& program);

// Writes the low byte of `value` once the DSP can take it. A DSP that stays busy for
// two seconds is a run-time failure.
void WriteDsp(PortBus& ports, int16_t basePort, const TimeOfDayReader& timeOfDay, int16_t value);
void WriteDsp(Program& program, int16_t value);

// The port `offset` above the card's base port, as the 16-bit port address.
inline uint16_t CardPort(int16_t basePort, int16_t offset) {
  return static_cast<uint16_t>(basePort + offset);
}

// Reads `port` until `done` accepts a byte. After a while of busy reads the time of
// day is watched too; past `limitSeconds` of it the wait gives up and returns false.
bool PollPort(PortBus& ports, uint16_t port, const std::function<bool(uint8_t)>& done,
              const TimeOfDayReader& timeOfDay, float limitSeconds);

}  // namespace gloam
