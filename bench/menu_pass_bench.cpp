// One pass of the menu loop (the whole picture loaded and drawn, one key poll), with
// its files taken from memory as they stand unchanged, and with them read each time,
// against the floor of the same three file reads and a plain copy of their bytes;
// the same pass when something touched the screen in between, so that the picture
// is decoded afresh; and the decoding alone. Each is run five times, with the
// minimum, median and maximum of the five.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "console/pictures.h"
#include "backends/headless/headless_machine.h"

namespace {

double Least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Most(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void FiveTimes(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", Least)->ComputeStatistics("max", Most);
}

// The shipped menu picture, or, in a tree without it, one of random pixels.
std::string MenuFolder() {
  static const std::string folder = [] {
    std::string assets = GLOAM_SOURCE_DIR "/assets";
    if (std::filesystem::exists(assets + "/menu.gf1")) return assets;
    std::string temp = (std::filesystem::temp_directory_path() / "gloamwick-bench").string();
    std::filesystem::create_directories(temp);
    uint32_t seed = 12345;
    for (int k = 0; k < 3; ++k) {
      std::vector<uint8_t> pixels(640u * gloam::kBandRows[k]);
      for (auto& p : pixels) p = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 28);
      auto bytes = gloam::EncodeBandFile(pixels.data(), 640, gloam::kBandRows[k]);
      std::FILE* f = std::fopen((temp + "/menu.gf" + std::to_string(k + 1)).c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return temp;
  }();
  return folder;
}

gloam::HeadlessOptions NoKeysForAges() {
  gloam::HeadlessOptions options;
  std::string error;
  options.steps.push_back(*gloam::ParseScriptLine("@99999999 q", error));
  // The menu polls for as long as the benchmark runs.
  options.idleLimit = std::numeric_limits<double>::infinity();
  return options;
}

void MenuPass(benchmark::State& state) {
  gloam::MachineOptions options;
  options.dataFolder = MenuFolder();
  gloam::HeadlessMachine headless(options, NoKeysForAges());
  gloam::Console console(headless.machine);
  console.SelectScreen(gloam::ScreenMode::Graphics);
  gloam::PictureBuffer buffer;
  for (auto _ : state) {
    gloam::ShowPicture(console, "menu", buffer);
    benchmark::DoNotOptimize(console.PollKey());
  }
}
BENCHMARK(MenuPass)->Apply(FiveTimes);

// The pass when the files cannot be taken from memory (each changed lately, say):
// each is opened and read whole, as on the first pass.
void MenuPassReadingTheFiles(benchmark::State& state) {
  gloam::MachineOptions options;
  options.dataFolder = MenuFolder();
  gloam::HeadlessMachine headless(options, NoKeysForAges());
  gloam::Console console(headless.machine);
  gloam::SetBandSettleTime(console, 1e9);
  console.SelectScreen(gloam::ScreenMode::Graphics);
  gloam::PictureBuffer buffer;
  for (auto _ : state) {
    gloam::ShowPicture(console, "menu", buffer);
    benchmark::DoNotOptimize(console.PollKey());
  }
}
BENCHMARK(MenuPassReadingTheFiles)->Apply(FiveTimes);

// The pass after something else was drawn: a pixel set outside the picture is
// enough for the picture to be decoded again.
void MenuPassOverAChangedScreen(benchmark::State& state) {
  gloam::MachineOptions options;
  options.dataFolder = MenuFolder();
  gloam::HeadlessMachine headless(options, NoKeysForAges());
  gloam::Console console(headless.machine);
  console.SelectScreen(gloam::ScreenMode::Graphics);
  gloam::PictureBuffer buffer;
  uint8_t colour = 0;
  for (auto _ : state) {
    console.machine().screen().SetPixel(0, 479, colour++ & 15);
    gloam::ShowPicture(console, "menu", buffer);
    benchmark::DoNotOptimize(console.PollKey());
  }
}
BENCHMARK(MenuPassOverAChangedScreen)->Apply(FiveTimes);

void ThreeReadsAndACopy(benchmark::State& state) {
  std::vector<uint8_t> buffer(gloam::kPictureBufferBytes);
  std::vector<uint8_t> framebuffer(640 * 480);
  for (auto _ : state) {
    size_t at = 0;
    for (int k = 1; k <= 3; ++k) {
      std::string path = MenuFolder() + "/menu.gf" + std::to_string(k);
      std::FILE* f = std::fopen(path.c_str(), "rb");
      if (!f) {
        state.SkipWithError("no menu picture");
        return;
      }
      uint8_t header[7];
      size_t got = std::fread(header, 1, 7, f);
      size_t length = header[5] | (header[6] << 8);
      got += std::fread(buffer.data(), 1, length, f);
      std::fclose(f);
      size_t n = std::min(length, framebuffer.size() - at);
      std::memcpy(framebuffer.data() + at, buffer.data(), n);
      at += n;
      benchmark::DoNotOptimize(got);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ThreeReadsAndACopy)->Apply(FiveTimes);

}  // namespace

namespace {

// The drawing alone: three full bands already in memory onto the framebuffer.
void DrawThreeBands(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> bands;
  for (int k = 1; k <= 3; ++k) {
    std::string path = MenuFolder() + "/menu.gf" + std::to_string(k);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> bytes(gloam::kPictureBufferBytes + 7);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    bands.push_back(std::move(bytes));
  }
  std::vector<uint8_t> framebuffer(640 * 480);
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) gloam::DrawPlanarImage(bands[k].data() + 7, 0, gloam::kBandTop[k], framebuffer.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DrawThreeBands)->Apply(FiveTimes);

}  // namespace
