// The picture-set tool's work: PNG images to the game's band files and back, and
// the loader's limits checked band by band. The band format, the palettes and the
// loader are the game's own; this only adds PNG and colour matching around them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/pictures.h"

namespace gloam::picture {

inline constexpr int kPictureWidth = 640;
inline constexpr int kPictureHeight = 480;

// 8-bit red, green, blue, three bytes a pixel, rows top to bottom.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Any PNG as 8-bit RGB; transparent parts are laid over black. nullopt and `error`
// set when the file cannot be read.
// A PNG file as RGB; nullopt with `error`. With a wanted size, an image of another
// size is refused from its header, before any of it is decoded.
std::optional<RgbImage> ReadPng(const std::string& path, std::string& error, int wantWidth = 0, int wantHeight = 0);
bool WritePng(const std::string& path, const RgbImage& image, std::string& error);

using Rgb8 = std::array<uint8_t, 3>;
using Palette8 = std::array<Rgb8, 16>;

// A game palette as the screen shows it: 6-bit levels at full 8-bit range, entry 0
// the standard black.
Palette8 ShownPalette(GamePalette palette);

enum class Dither { None, Ordered, Diffusion };

// Each pixel to a colour number 0..15 of `palette`. Without dithering and with
// ordered dithering a pixel already in the palette keeps its colour; diffusion
// carries the errors of its neighbours into it.
std::vector<uint8_t> MapToPalette(const RgbImage& image, const Palette8& palette, Dither dither);

// Colour numbers back to RGB.
RgbImage ColourImage(const std::vector<uint8_t>& colours, int width, int height,
                     const Palette8& palette);

// NAME.gf1, NAME.gf2, NAME.gf3 from a 640 x 480 image. An image of another size
// is refused before anything is written. Returns the reason for a refusal or a
// failed write, nullopt on success.
std::optional<std::string> PackPicture(const RgbImage& image, const std::string& name,
                                       GamePalette palette, Dither dither);

// The picture set NAME drawn by the game's own loader onto a graphics screen in
// `palette`: 640 x 480 colour numbers, and the palette the screen then shows.
struct ShownPicture {
  std::vector<uint8_t> colours;
  Palette8 palette{};
};
// nullopt and `error` set when the game's loader fails on the set.
std::optional<ShownPicture> ShowPictureSet(const std::string& name, GamePalette palette,
                                           std::string& error);

// One band file against the loader's limits.
struct BandReport {
  std::string file;
  // nullopt: the band meets every limit.
  std::optional<std::string> problem;
  // What the band holds, when it could be read ("640 x 161 at (0, 0), ...").
  std::string summary;
  // Harmless oddities the loader ignores (marker, trailing bytes, a short band).
  std::vector<std::string> notes;
};
std::vector<BandReport> CheckPictureSet(const std::string& name);
bool AllBandsOk(const std::vector<BandReport>& reports);

}  // namespace gloam::picture
