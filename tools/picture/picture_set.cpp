// Packing, showing and checking picture sets with the game's band-file code.
#include "picture_set.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "console/console.h"
#include "backends/headless/headless_machine.h"
#include "machine/machine.h"

namespace gloam::picture {
namespace {

// Bands count from 0 in the code and from 1 in file names: band 0 of "menu" is "menu.gf1".
std::string BandFileName(const std::string& name, int band) {
  return name + ".gf" + std::to_string(band + 1);
}

std::string WithThousands(size_t value) {
  std::string digits = std::to_string(value);
  // Copied forward with a comma before each group of three; inserting in place
  // makes GCC 12 see a false overlap.
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come make whole groups of three. For 38653 that is
    // at i = 2, with three digits left, giving "38,653". The test for i > 0 keeps 653 from
    // becoming ",653".
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream's state covers the open as well as the write, so a missing folder also gives false.
  return static_cast<bool>(out);
}


}  // namespace

std::optional<std::string> PackPicture(const RgbImage& image, const std::string& name,
                                       GamePalette palette, Dither dither) {
  // The size must be settled first: the band offsets below assume rows of 640 pixels and 480 of
  // them, the sum of the band heights 161, 160 and 159.
  if (image.width != kPictureWidth || image.height != kPictureHeight) {
    return "the image is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
           " pixels; a picture set is exactly " + std::to_string(kPictureWidth) + " x " +
           std::to_string(kPictureHeight) + ". Nothing was written.";
  }
  const std::vector<uint8_t> colours = MapToPalette(image, ShownPalette(palette), dither);
  // All three bands are encoded before the first file is opened, so an encoder that throws leaves
  // an existing set as it was. Writing truncates each file in turn, so a write that fails on the
  // second band comes after the first has been replaced.
  std::vector<uint8_t> files[3];
  for (int band = 0; band < 3; ++band) {
    // There is one byte per pixel, so a band starts at its top row times 640.
    files[band] = EncodeBandFile(colours.data() + static_cast<size_t>(kBandTop[band]) * kPictureWidth,
                                 kPictureWidth, kBandRows[band]);
  }
  for (int band = 0; band < 3; ++band) {
    const std::string file = BandFileName(name, band);
    if (!WriteFile(file, files[band])) return file + ": cannot write it.";
  }
  return std::nullopt;
}

std::optional<ShownPicture> ShowPictureSet(const std::string& name, GamePalette palette,
                                           std::string& error) {
  const std::filesystem::path path(name);
  MachineOptions options;
  // The name is split, as the loader takes a data folder and a bare set name: "pics/menu" becomes
  // folder "pics" and set "menu". A name without a folder is looked up in the current one.
  options.dataFolder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  options.soundCard = false;
  // No keys: the loader never waits for one.
  HeadlessMachine headless(options);
  Machine& machine = headless.machine;
  Console console(machine);
  try {
    console.SelectScreen(ScreenMode::Graphics);
    SetGamePalette(console, palette);
    PictureBuffer buffer;
    ShowPicture(console, path.filename().string(), buffer);
  } catch (const RunTimeFailure& failure) {
    // Only the loader's own kind of failure becomes an error text; other exceptions pass on to the
    // caller.
    error = name + ": the game's loader fails on it: " + failure.what();
    return std::nullopt;
  }
  const Screen& screen = machine.screen();
  ShownPicture shown;
  // The pixels are copied because the machine that owns the screen ends with this function.
  shown.colours.assign(screen.Pixels(), screen.Pixels() + Screen::kWidth * Screen::kHeight);
  for (int i = 0; i < 16; ++i) {
    // The palette is read back from the screen instead of being taken from ShownPalette, so the
    // result has the colours in force after the loader ran.
    const Rgb6 level = screen.PaletteEntry(i);
    shown.palette[i] = {Level8(level.r), Level8(level.g), Level8(level.b)};
  }
  return shown;
}

// Gives one report per band, in order, even when an earlier band is bad. Within a band the checks
// build on each other: each makes sure of what the next one reads, so the first failure among the
// size checks ends that band.
std::vector<BandReport> CheckPictureSet(const std::string& name) {
  std::vector<BandReport> reports;
  for (int band = 0; band < 3; ++band) {
    BandReport report;
    report.file = BandFileName(name, band);
    std::ifstream in(report.file, std::ios::binary);
    if (!in) {
      report.problem = "missing or unreadable: the loader stops the game on it";
      reports.push_back(std::move(report));
      continue;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    // ParseBandHeader gets a bare pointer with no length, so the whole header must be present
    // before the call.
    if (bytes.size() < kBandHeaderBytes) {
      report.problem = "only " + std::to_string(bytes.size()) +
                       " bytes: the file ends inside its 7-byte header";
      reports.push_back(std::move(report));
      continue;
    }
    const BandHeader header = ParseBandHeader(bytes.data());
    const size_t length = header.length;
    const size_t imageBytes = bytes.size() - kBandHeaderBytes;
    if (header.marker != kBandMarker) {
      char marker[8];
      std::snprintf(marker, sizeof marker, "0x%02X", header.marker);
      report.notes.push_back(std::string("marker ") + marker +
                             " instead of 0xFD (the loader does not look at it)");
    }
    if (length > kPictureBufferBytes) {
      report.problem = "image length " + WithThousands(length) +
                       " bytes is more than the picture buffer's " +
                       WithThousands(kPictureBufferBytes);
      reports.push_back(std::move(report));
      continue;
    }
    // The span below covers as many bytes as the header promises, so without this check it could
    // reach past the end of the data read.
    if (imageBytes < length) {
      report.problem = "the file ends after " + WithThousands(imageBytes) +
                       " image bytes; its header promises " + WithThousands(length);
      reports.push_back(std::move(report));
      continue;
    }
    if (imageBytes > length) {
      report.notes.push_back(WithThousands(imageBytes - length) +
                             " bytes after the image (the loader does not read them)");
    }
    const std::span<const uint8_t> image(bytes.data() + kBandHeaderBytes, length);
    // The answer goes straight into the report: nullopt leaves the band in order. The summary is
    // still filled in after a problem found here, so the user sees the size that was refused.
    report.problem = CheckBlockImage(image, 0, kBandTop[band]);
    if (length >= 4) {
      // Width and height lead the image as 16-bit numbers, low byte first: 128 and 2 give 128 + 2
      // * 256 = 640.
      const int width = image[0] | (image[1] << 8);
      const int height = image[2] | (image[3] << 8);
      report.summary = std::to_string(width) + " x " + std::to_string(height) + " at (0, " +
                       std::to_string(kBandTop[band]) + "), image " + WithThousands(length) +
                       " of the buffer's " + WithThousands(kPictureBufferBytes) + " bytes";
      // A size that differs from the band's place is only worth a note, and only when
      // CheckBlockImage found nothing wrong.
      if (!report.problem && (width != kPictureWidth || height != kBandRows[band])) {
        report.notes.push_back("the band's place is 640 x " + std::to_string(kBandRows[band]) +
                               "; this one does not fill it exactly");
      }
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

// Only problems count, not notes. An empty list passes.
bool AllBandsOk(const std::vector<BandReport>& reports) {
  for (const BandReport& report : reports) {
    if (report.problem) return false;
  }
  return true;
}

}  // namespace gloam::picture
