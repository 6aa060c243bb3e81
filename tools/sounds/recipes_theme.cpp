// The title tune: a slow organ piece in A minor, two voices, in stereo with echo.
#include <cmath>
#include <vector>

#include "recipes.h"

namespace sounds {
namespace {

struct Note {
  double start;   // in beats
  double length;  // in beats
  int key;        // MIDI key number, 69 is A4
};

constexpr double beatSeconds = 0.5;
constexpr double tuneBeats = 24;

// Melody over Am | E | Dm | E | Dm E | Am.
const std::vector<Note> melody = {
    {0, 1, 69},     {1, 1, 72},     {2, 1, 76},      {3, 0.5, 74},  {3.5, 0.5, 72},
    {4, 1.5, 71},   {5.5, 0.5, 68}, {6, 2, 64},
    {8, 1, 65},     {9, 1, 69},     {10, 1, 74},     {11, 0.5, 72}, {11.5, 0.5, 71},
    {12, 1, 69},    {13, 0.5, 68},  {13.5, 0.5, 71}, {14, 2, 76},
    {16, 1, 77},    {17, 1, 74},    {18, 1, 71},     {19, 1, 68},
    {20, 4, 69}};

// The lower voice: slow steps under the melody, ending on the low A.
const std::vector<Note> bass = {
    {0, 2, 45},  {2, 2, 48},  {4, 2, 40},  {6, 2, 47},
    {8, 2, 50},  {10, 2, 53}, {12, 2, 52}, {14, 2, 44},
    {16, 2, 50}, {18, 2, 40}, {20, 4, 45}};

double KeyToHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// One organ note: drawbar-like harmonics, a soft attack and release, a slow tremolo.
void AddOrganNote(std::vector<double>& out, int rate, const Note& note, double level) {
  constexpr double harmonics[][2] = {{1, 1.0}, {2, 0.55}, {3, 0.3}, {4, 0.22}, {6, 0.1}, {8, 0.07}};
  const double hz = KeyToHz(note.key);
  const double start = note.start * beatSeconds;
  const double length = note.length * beatSeconds;
  constexpr double attack = 0.03;
  constexpr double release = 0.12;
  const auto first = static_cast<std::size_t>(start * rate);
  const auto count = static_cast<std::size_t>((length + release) * rate);
  for (std::size_t i = 0; i < count && first + i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double envelope = std::min(1.0, t / attack);
    envelope *= 1 - Smooth(length, length + release, t);
    double x = 0;
    for (const auto& [multiple, amount] : harmonics) {
      const double f = hz * multiple;
      if (f < rate * 0.45) x += amount * std::sin(2 * pi * f * t + multiple);
    }
    out[first + i] += level * envelope * (1 + 0.12 * std::sin(2 * pi * 5.8 * t)) * x;
  }
}

}  // namespace

Sound MakeTheme(const Sound&) {
  constexpr int rate = 22050;
  const double seconds = tuneBeats * beatSeconds + 1.5;
  Sound sound = Silence(rate, seconds, 2);
  const std::size_t frames = sound.Frames();
  std::vector<double> high(frames, 0.0), low(frames, 0.0);
  for (const Note& note : melody) AddOrganNote(high, rate, note, 0.5);
  for (const Note& note : bass) AddOrganNote(low, rate, note, 0.45);
  // Each voice leans to one side; the echo answers from the other side.
  const auto echo = static_cast<std::size_t>(0.75 * beatSeconds * rate);
  std::vector<double> left(frames, 0.0), right(frames, 0.0);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = 0.65 * low[i] + 0.35 * high[i];
    right[i] = 0.35 * low[i] + 0.65 * high[i];
    if (i >= echo) {
      left[i] += 0.38 * right[i - echo];
      right[i] += 0.38 * left[i - echo];
    }
  }
  for (std::size_t i = 0; i < frames; ++i) {
    sound.samples[2 * i] = static_cast<float>(left[i]);
    sound.samples[2 * i + 1] = static_cast<float>(right[i]);
  }
  AddReverb(sound, 0.25, 0.8, 0.5);
  return sound;
}

}  // namespace sounds
