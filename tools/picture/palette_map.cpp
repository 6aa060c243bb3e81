// Matching an RGB image to the sixteen colours of a game palette.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "machine/screen.h"
#include "picture_set.h"

namespace gloam::picture {
namespace {

// Distance weights: the eye tells greens apart best and blues worst.
constexpr float kWeight[3] = {3.0f, 4.0f, 2.0f};

float Distance2(const float* a, const Rgb8& b) {
  float sum = 0;
  for (int c = 0; c < 3; ++c) {
    const float d = a[c] - static_cast<float>(b[c]);
    sum += kWeight[c] * d * d;
  }
  return sum;
}

// The nearest palette colour; with `allowed`, the nearest of the colours it marks.
int Nearest(const float* rgb, const Palette8& palette, const std::array<bool, 16>* allowed = nullptr) {
  int best = 0;
  float bestDistance = std::numeric_limits<float>::max();
  for (int i = 0; i < 16; ++i) {
    if (allowed && !(*allowed)[i]) continue;
    const float d = Distance2(rgb, palette[i]);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// The classic 8 x 8 threshold map, values 0..63.
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// Ordered dithering between the nearest colour and the one partner whose mix with it
// comes closest to the pixel; the threshold map decides how often the partner shows.
// A pixel that is a palette colour mixes at share 0 and never changes.
int OrderedPixel(const float* rgb, const Palette8& palette, int x, int y) {
  const int first = Nearest(rgb, palette);
  const Rgb8& a = palette[first];
  float bestError = Distance2(rgb, a);
  float bestShare = 0;
  int partner = first;
  for (int i = 0; i < 16; ++i) {
    if (i == first || palette[i] == a) continue;
    float d[3], p[3];
    float dd = 0, pd = 0;
    for (int c = 0; c < 3; ++c) {
      d[c] = static_cast<float>(palette[i][c]) - static_cast<float>(a[c]);
      p[c] = rgb[c] - static_cast<float>(a[c]);
      dd += kWeight[c] * d[c] * d[c];
      pd += kWeight[c] * p[c] * d[c];
    }
    const float share = std::clamp(pd / dd, 0.0f, 1.0f);
    if (share <= 0) continue;
    float mix[3];
    for (int c = 0; c < 3; ++c) mix[c] = static_cast<float>(a[c]) + share * d[c];
    float error = 0;
    for (int c = 0; c < 3; ++c) error += kWeight[c] * (rgb[c] - mix[c]) * (rgb[c] - mix[c]);
    if (error < bestError) {
      bestError = error;
      bestShare = share;
      partner = i;
    }
  }
  const float threshold = (static_cast<float>(kBayer8[y & 7][x & 7]) + 0.5f) / 64.0f;
  return bestShare > threshold ? partner : first;
}

// The palette colour a pixel is exactly, if any.
std::optional<int> ExactColour(const uint8_t* rgb, const Palette8& palette) {
  for (int i = 0; i < 16; ++i) {
    if (palette[i][0] == rgb[0] && palette[i][1] == rgb[1] && palette[i][2] == rgb[2]) return i;
  }
  return std::nullopt;
}

// The picture's own colours: the palette colours some of its pixels are exactly.
// Smoothed edges blend those colours; the nearest palette colour to a blend may be
// one the picture never uses (a grey between white and black lands on dark blue),
// so a blended pixel is given the nearest of the picture's own colours instead. A
// picture with no pixel in the palette (a photo, say) keeps the whole palette.
std::array<bool, 16> OwnColours(const RgbImage& image, const Palette8& palette) {
  std::array<bool, 16> own{};
  bool any = false;
  for (size_t at = 0; at + 2 < image.rgb.size(); at += 3) {
    if (auto exact = ExactColour(&image.rgb[at], palette)) own[*exact] = any = true;
  }
  if (!any) own.fill(true);
  return own;
}

}  // namespace

Palette8 ShownPalette(GamePalette palette) {
  const auto& table = GamePaletteTable(palette);
  Palette8 shown{};
  for (int i = 1; i < 16; ++i) {
    shown[i] = {Level8(table[i].r), Level8(table[i].g), Level8(table[i].b)};
  }
  shown[0] = {0, 0, 0};
  return shown;
}

std::vector<uint8_t> MapToPalette(const RgbImage& image, const Palette8& palette, Dither dither) {
  const int w = image.width;
  const int h = image.height;
  std::vector<uint8_t> colours(static_cast<size_t>(w) * h);
  std::vector<float> work(image.rgb.begin(), image.rgb.end());
  const std::array<bool, 16> own = dither == Dither::None ? OwnColours(image, palette) : std::array<bool, 16>{};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t at = static_cast<size_t>(y) * w + x;
      float* rgb = &work[at * 3];
      int chosen = 0;
      switch (dither) {
        case Dither::None:
          chosen = Nearest(rgb, palette, &own);
          break;
        case Dither::Ordered:
          chosen = OrderedPixel(rgb, palette, x, y);
          break;
        case Dither::Diffusion: {
          float clamped[3];
          for (int c = 0; c < 3; ++c) clamped[c] = std::clamp(rgb[c], 0.0f, 255.0f);
          chosen = Nearest(clamped, palette);
          // Floyd and Steinberg's shares: 7 right, 3 down-left, 5 down, 1 down-right.
          for (int c = 0; c < 3; ++c) {
            const float error = clamped[c] - static_cast<float>(palette[chosen][c]);
            auto spread = [&](int dx, int dy, float share) {
              const int nx = x + dx;
              const int ny = y + dy;
              if (nx < 0 || nx >= w || ny >= h) return;
              work[(static_cast<size_t>(ny) * w + nx) * 3 + c] += error * share;
            };
            spread(1, 0, 7.0f / 16);
            spread(-1, 1, 3.0f / 16);
            spread(0, 1, 5.0f / 16);
            spread(1, 1, 1.0f / 16);
          }
          break;
        }
      }
      colours[at] = static_cast<uint8_t>(chosen);
    }
  }
  return colours;
}

RgbImage ColourImage(const std::vector<uint8_t>& colours, int width, int height,
                     const Palette8& palette) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(colours.size() * 3);
  for (size_t i = 0; i < colours.size(); ++i) {
    const Rgb8& c = palette[colours[i] & 15];
    image.rgb[i * 3] = c[0];
    image.rgb[i * 3 + 1] = c[1];
    image.rgb[i * 3 + 2] = c[2];
  }
  return image;
}

}  // namespace gloam::picture
