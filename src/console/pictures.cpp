#include "console/pictures.h"

#include <algorithm>
#include <array>
#include <atomic>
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

void PictureBuffer::Lay(std::shared_ptr<const std::vector<uint8_t>> file, size_t length) {
  // A band laid over the whole of an earlier one leaves nothing of it to copy.
  layers_.erase(std::remove_if(layers_.begin(), layers_.end(), [&](const Layer& l) { return l.length <= length; }),
                layers_.end());
  if (layers_.size() >= 4) {
    std::memcpy(bytes_.get(), layers_.front().file->data() + kBandHeaderBytes, layers_.front().length);
    layers_.erase(layers_.begin());
  }
  layers_.push_back(Layer{std::move(file), length});
}

void PictureBuffer::Settle() const {
  for (const Layer& l : layers_) std::memcpy(bytes_.get(), l.file->data() + kBandHeaderBytes, l.length);
  layers_.clear();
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

// The band files read lately, each with its stamp at the time: while a file's stamp
// stays, so do its bytes. Only a reading made once the file had stood unchanged for
// the settle time is kept, so that no change can have been made within the same step
// of the file system's clock as the reading.
struct Console::KeptBands {
  struct Kept {
    std::string name;
    std::string path;  // where the name stood when it was read
    FileStamp stamp;
    int64_t size = 0;
    // The first bytes of the file, as many as a band can use (`got` of them), and
    // zeros after them to a whole buffer past the header.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    size_t got = 0;
    uint64_t reading = 0;
    uint64_t used = 0;  // when last found
  };
  static constexpr size_t kMost = 16;
#ifdef __EMSCRIPTEN__
  // The page's pictures are packed into it and nothing writes them (its stamps, in
  // whole seconds there, could not tell two changes within a second apart).
  int64_t settleNanos = 0;
#else
  int64_t settleNanos = 2'000'000'000;
#endif
  std::vector<Kept> kept;
  uint64_t uses = 0;

  static uint64_t NextReading() {
    static std::atomic<uint64_t> readings{0};
    return ++readings;
  }
  // The kept reading of the file, if its stamp is still the same.
  const Kept* Find(const std::string& name) {
    for (Kept& k : kept) {
      if (k.name != name) continue;
      const auto stamp = FileService::StampAt(k.path.c_str());
      if (!stamp || !(k.stamp == *stamp)) return nullptr;
      k.used = ++uses;
      return &k;
    }
    return nullptr;
  }
  // Keeps a reading made at `readAt` (0: one that may not be kept) in place of any
  // older one; its number, or 0.
  uint64_t Keep(const std::string& name, std::string path, const FileStamp& stamp, int64_t size,
                const std::shared_ptr<const std::vector<uint8_t>>& bytes, size_t got, int64_t readAt) {
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.name == name; }), kept.end());
    if (readAt == 0 || readAt - stamp.changed < settleNanos || readAt - stamp.modified < settleNanos) return 0;
    if (kept.size() >= kMost)
      kept.erase(std::min_element(kept.begin(), kept.end(),
                                  [](const Kept& a, const Kept& b) { return a.used < b.used; }));
    kept.push_back(Kept{name, std::move(path), stamp, size, bytes, got, NextReading(), ++uses});
    return kept.back().reading;
  }
};

Console::KeptBands& Console::keptBands() {
  if (!keptBands_) keptBands_ = std::make_shared<KeptBands>();
  return *keptBands_;
}

void SetBandSettleTime(Console& console, double seconds) {
  console.keptBands().settleNanos = static_cast<int64_t>(seconds * 1e9);
}

void LoadBand(Console& console, const std::string& fileName, PictureBuffer& buffer) {
  Machine& machine = console.machine();
  Console::KeptBands& kept = console.keptBands();
  // As much of the file as a band can use: its header and a whole buffer.
  constexpr size_t kMostRead = kBandHeaderBytes + kPictureBufferBytes;
  const Console::KeptBands::Kept* known = kept.Find(fileName);
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  size_t got = 0;
  int64_t fileSize = 0;
  uint64_t reading = 0;
  if (known) {
    bytes = known->bytes;
    got = known->got;
    fileSize = known->size;
    reading = known->reading;
  } else {
    auto file = machine.files().OpenForReading(fileName);
    if (!file) throw RunTimeFailure("cannot open band file " + fileName);
    const int64_t readAt = SystemTimeNanos();
    const auto before = file->Stamp();
    fileSize = file->Size();
    const auto wanted = static_cast<size_t>(std::clamp<int64_t>(fileSize, 0, kMostRead));
    auto read = std::make_shared<std::vector<uint8_t>>(kMostRead, 0);
    got = file->Read(read->data(), wanted);
    const auto after = file->Stamp();
    // Kept only when nothing changed while it was read, and it holds all it should.
    const bool whole = before && after && *before == *after && after->size == fileSize && got == wanted;
    bytes = read;
    reading = kept.Keep(fileName, machine.files().Resolve(fileName).string(), whole ? *after : FileStamp{}, fileSize,
                        bytes, got, whole ? readAt : 0);
  }
  // The header and the image's width and height.
  uint8_t head[kBandHeaderBytes + 4] = {};
  std::memcpy(head, bytes->data(), std::min(got, sizeof head));
  if (got < kBandHeaderBytes) throw RunTimeFailure("band file " + fileName + " ends inside its header");
  size_t length = ParseBandHeader(head).length;
  const uint8_t* size = head + kBandHeaderBytes;
  // Every limit is checked before a byte reaches the buffer.
  if (length < 4 || got < sizeof head)
    throw RunTimeFailure("band file " + fileName + " is too short to hold an image");
  int width = size[0] | (size[1] << 8);
  int height = size[2] | (size[3] << 8);
  if (auto why = CheckImageSize(length, width, height)) throw RunTimeFailure("band file " + fileName + ": " + *why);
  if (fileSize < static_cast<int64_t>(kBandHeaderBytes + length) || got < kBandHeaderBytes + length)
    throw RunTimeFailure("band file " + fileName + " ends before its image does");
  if (reading) {
    // A kept reading goes into the buffer when its bytes are asked for.
    buffer.Lay(std::move(bytes), length);
  } else {
    std::memcpy(buffer.Bytes(), bytes->data() + kBandHeaderBytes, length);
  }
  buffer.loaded_ = reading;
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
    // The kept reading of a band file the bytes are, if known (PictureBuffer::Loaded).
    uint64_t loaded = 0;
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
    d.loaded = 0;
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
  const uint8_t* image = buffer.Image();
  int width = image[0] | (image[1] << 8);
  int height = image[2] | (image[3] << 8);
  if (auto why = CheckBlockImage(std::span(image, kPictureBufferBytes), x, y)) throw RunTimeFailure(*why);
  const size_t size = BlockImageBytes(width, height);
  Console::DrawnImages::Drawn& last = console.drawnImages().At(x, y);
  // The same reading of the same file is the same bytes, without comparing them.
  const bool same = last.revision == screen.Revision() &&
                    ((buffer.Loaded() != 0 && last.loaded == buffer.Loaded()) ||
                     (last.bytes.size() == size && std::memcmp(last.bytes.data(), image, size) == 0));
  last.loaded = buffer.Loaded();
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
