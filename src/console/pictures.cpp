#include "console/pictures.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace gloam {

const std::array<Rgb6, 16>& GamePaletteTable(GamePalette palette) {
  static const std::array<Rgb6, 16> a = {{
      {0, 0, 0},   {31, 0, 0},  {0, 31, 0},   {31, 31, 0},  {0, 1, 31},   {31, 0, 31},
      {0, 31, 31}, {47, 47, 47}, {31, 31, 31}, {63, 0, 0},  {0, 63, 0},   {63, 63, 0},
      {17, 0, 63}, {63, 0, 63}, {0, 63, 63},  {63, 63, 63},
  }};
  static const std::array<Rgb6, 16> b = [] {
    std::array<Rgb6, 16> t = a;
    t[1] = {32, 0, 0};
    t[13] = {47, 31, 31};
    return t;
  }();
  return palette == GamePalette::A ? a : b;
}

PictureBuffer::PictureBuffer() : bytes_(new (std::nothrow) uint8_t[kPictureBufferBytes]()) {
  if (!bytes_) throw RunTimeFailure("out of memory for a picture buffer");
}

void SetPaletteEntry(Console& console, int16_t colour, int32_t value) {
  int red = value % 256;
  int green = (value / 256) % 256;
  int blue = value / 65536;
  if (colour < 0 || colour > 15 || value < 0 || red > 63 || green > 63 || blue > 63)
    throw RunTimeFailure("palette value out of range: colour " + std::to_string(colour) + ", value " +
                         std::to_string(value));
  Rgb6 level{static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue)};
  Machine& machine = console.machine();
  machine.screen().SetPaletteEntry(colour, level);
  machine.trace().Palette(colour, red, green, blue);
}

void SetGamePalette(Console& console, GamePalette palette) {
  const auto& table = GamePaletteTable(palette);
  for (int16_t i = 1; i <= 15; ++i)
    SetPaletteEntry(console, i, table[i].r + 256 * table[i].g + 65536 * table[i].b);
}

void LoadBand(Console& console, const std::string& fileName, PictureBuffer& buffer) {
  Machine& machine = console.machine();
  auto file = machine.files().OpenForReading(fileName);
  if (!file) throw RunTimeFailure("cannot open band file " + fileName);
  // The header and the image's width and height, in one read.
  uint8_t head[kBandHeaderBytes + 4];
  size_t got = file->Read(head, sizeof head);
  if (got < kBandHeaderBytes) throw RunTimeFailure("band file " + fileName + " ends inside its header");
  size_t length = ParseBandHeader(head).length;
  const uint8_t* size = head + kBandHeaderBytes;
  // Every limit is checked before a byte reaches the buffer.
  if (length < 4 || got < sizeof head)
    throw RunTimeFailure("band file " + fileName + " is too short to hold an image");
  int width = size[0] | (size[1] << 8);
  int height = size[2] | (size[3] << 8);
  if (auto why = CheckImageSize(length, width, height)) throw RunTimeFailure("band file " + fileName + ": " + *why);
  if (file->Size() < static_cast<int64_t>(kBandHeaderBytes + length))
    throw RunTimeFailure("band file " + fileName + " ends before its image does");
  uint8_t* bytes = buffer.Bytes();
  std::memcpy(bytes, size, 4);
  if (file->Read(bytes + 4, length - 4) != length - 4)
    throw RunTimeFailure("band file " + fileName + " ends before its image does");
  machine.trace().Load(fileName);
}

// The last block images drawn, each with the bytes it was drawn from and the
// screen's revision right after: while the revision stays, nothing has touched the
// screen since, so the same bytes drawn there again would change no pixel. The menu
// draws its picture, the same one as a rule, on every pass.
struct Console::DrawnImages {
  struct Drawn {
    int x = -1, y = -1;
    uint64_t revision = 0;
    std::vector<uint8_t> bytes;
  };
  std::array<Drawn, 4> drawn;
  size_t next = 0;

  Drawn& At(int x, int y) {
    for (Drawn& d : drawn)
      if (d.x == x && d.y == y) return d;
    Drawn& d = drawn[next];
    next = (next + 1) % drawn.size();
    d.x = x;
    d.y = y;
    d.revision = 0;
    d.bytes.clear();
    return d;
  }
};

Console::DrawnImages& Console::drawnImages() {
  if (!drawnImages_) drawnImages_ = std::make_shared<DrawnImages>();
  return *drawnImages_;
}

void DrawBlockImage(Console& console, int16_t x, int16_t y, const PictureBuffer& buffer) {
  Machine& machine = console.machine();
  Screen& screen = machine.screen();
  const uint8_t* image = buffer.Bytes();
  int width = image[0] | (image[1] << 8);
  int height = image[2] | (image[3] << 8);
  if (auto why = CheckBlockImage(std::span(image, kPictureBufferBytes), x, y)) throw RunTimeFailure(*why);
  const size_t size = BlockImageBytes(width, height);
  Console::DrawnImages::Drawn& last = console.drawnImages().At(x, y);
  const bool same = last.revision == screen.Revision() && last.bytes.size() == size &&
                    std::memcmp(last.bytes.data(), image, size) == 0;
  if (!same) {
    bool changed = DrawPlanarImage(image, x, y, screen.Pixels());
    last.bytes.assign(image, image + size);
    screen.PixelsChanged(x, y, width, height, changed);
    last.revision = screen.Revision();
  }
  // Else the screen is as the same drawing left it, the cells under it without
  // characters included: there is nothing to tell it.
  machine.trace().Draw(x, y, width, height);
}

void ShowPicture(Console& console, const std::string& setName, PictureBuffer& buffer) {
  for (int k = 0; k < 3; ++k) {
    LoadBand(console, setName + ".gf" + std::to_string(k + 1), buffer);
    DrawBlockImage(console, 0, static_cast<int16_t>(kBandTop[k]), buffer);
  }
}

void DrawLine(Console& console, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  Screen& screen = console.machine().screen();
  auto colour = static_cast<uint8_t>(console.Foreground());
  int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
  int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  int err = dx + dy;
  int x = x1, y = y1;
  for (;;) {
    screen.SetPixel(x, y, colour);
    if (x == x2 && y == y2) break;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  Trace& trace = console.machine().trace();
  trace.Line(x1, y1, x2, y2, console.Foreground());
}

void DrawCircle(Console& console, int16_t cx, int16_t cy, float radius) {
  Screen& screen = console.machine().screen();
  auto colour = static_cast<uint8_t>(console.Foreground());
  int r = RoundToInt16(radius);
  // Midpoint circle: the eight octants from one.
  int x = r, y = 0, err = 1 - r;
  while (x >= y) {
    const int px[8] = {x, y, -y, -x, -x, -y, y, x};
    const int py[8] = {y, x, x, y, -y, -x, -x, -y};
    for (int i = 0; i < 8; ++i) screen.SetPixel(cx + px[i], cy + py[i], colour);
    ++y;
    if (err < 0) {
      err += 2 * y + 1;
    } else {
      --x;
      err += 2 * (y - x) + 1;
    }
  }
  Trace& trace = console.machine().trace();
  trace.Circle(cx, cy, r, console.Foreground());
}

}  // namespace gloam
