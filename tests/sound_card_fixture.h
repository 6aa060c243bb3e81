// A headless machine with the emulated card, a program on it and its trace, for
// running the sound routines one at a time.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "backends/headless/headless_machine.h"
#include "machine/wave_file.h"
#include "console/program.h"
#include "test_pictures.h"

namespace gloam::testing {

// The headless backend, keeping a copy of every block the card hands it.
class RecordingBackend : public HeadlessBackend {
 public:
  using HeadlessBackend::HeadlessBackend;
  struct Block {
    std::vector<uint8_t> samples;
    double frameRate;
    int channels;
    double volume;
  };
  double PlayCardBlock(std::span<const uint8_t> samples, double frameRate, int channels,
                       double volume) override {
    blocks.push_back({{samples.begin(), samples.end()}, frameRate, channels, volume});
    return HeadlessBackend::PlayCardBlock(samples, frameRate, channels, volume);
  }
  std::vector<Block> blocks;
};

struct CardSetup {
  std::string blaster = "A220 I5 D1 T3";
  bool soundCard = true;
  uint16_t port = 0x220;
  int dma = 1;
  std::vector<std::string> keys;  // key script steps
};

inline HeadlessOptions WithKeys(const std::vector<std::string>& keys) {
  HeadlessOptions options;
  options.steps = ParseSteps(keys);
  return options;
}

inline MachineOptions CardOptions(const CardSetup& setup, const std::filesystem::path& folder) {
  MachineOptions options;
  options.dataFolder = folder;
  options.soundCard = setup.soundCard;
  options.soundCardPort = setup.port;
  options.soundCardDma = setup.dma;
  options.environment["BLASTER"] = setup.blaster;
  return options;
}

class CardMachine {
 public:
  explicit CardMachine(const CardSetup& setup = {})
      : headless(std::make_unique<RecordingBackend>(WithKeys(setup.keys)), CardOptions(setup, folder.Path())),
        backend(static_cast<RecordingBackend&>(*headless.backend)),
        machine(headless.machine),
        program(machine) {
    tracePath = folder.Path() / "trace.jsonl";
    machine.trace().WriteTo(tracePath.string());
  }

  std::vector<nlohmann::json> Events(const std::string& ev = "") {
    machine.trace().Flush();
    std::vector<nlohmann::json> events;
    std::ifstream in(tracePath);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      nlohmann::json event = nlohmann::json::parse(line);
      if (ev.empty() || event["ev"] == ev) events.push_back(std::move(event));
    }
    return events;
  }
  // Every port write so far, in order.
  std::vector<std::pair<int, int>> Outs() {
    std::vector<std::pair<int, int>> outs;
    for (const auto& e : Events("out")) outs.emplace_back(e["port"].get<int>(), e["value"].get<int>());
    return outs;
  }
  std::vector<int> BlockSizes() {
    std::vector<int> sizes;
    for (const auto& e : Events("block")) sizes.push_back(e["bytes"].get<int>());
    return sizes;
  }

  TempFolder folder;
  std::filesystem::path tracePath;
  HeadlessMachine headless;
  RecordingBackend& backend;
  Machine& machine;
  Program program;
};

// An 8-bit wave file: the plain 44-byte header and `data` as its sound bytes, with a
// data length of `dataLength` (that of `data` unless given).
inline void WriteWave(const std::filesystem::path& file, const std::vector<uint8_t>& data,
                      int16_t channels = 1, int32_t rate = 11025,
                      std::optional<int32_t> dataLength = std::nullopt) {
  auto header = PcmWaveHeader(channels, static_cast<uint32_t>(rate), 8, static_cast<uint32_t>(data.size()));
  // The data length as the file claims it, which need not be the truth.
  auto length = static_cast<uint32_t>(dataLength.value_or(static_cast<int32_t>(data.size())));
  for (int i = 0; i < 4; ++i) header[40 + i] = static_cast<uint8_t>(length >> (8 * i));
  std::vector<uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

// `count` bytes of a recognisable pattern.
inline std::vector<uint8_t> Pattern(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

}  // namespace gloam::testing
