#include "backends/desktop/sdl_audio.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "machine/sound_renderer.h"

namespace gloam::desktop {

namespace {

constexpr int kChannels = 2;
// How much sooner than strictly needed the next card block is asked for: it is read
// from its file and started in that time.
constexpr double kCardMargin = 0.005;
// What we ask of the device: a small buffer keeps the sound close to the picture.
constexpr int kWantedFrames = 512;
// The device's pace is judged over about this long.
constexpr double kPaceWindow = 1.0;

// ALSA's library writes lines of its own on standard error when there is no sound
// card; they mean nothing to a player. Its error handler is set to one that says
// nothing before SDL loads it (the same library, loaded once); the window says in one
// line of its own that the sound is off, and why.
void AlsaErrorsUnsaid(const char*, int, const char*, int, const char*, ...) {}
void QuietAlsa() {
  static const bool done = [] {
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return true;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto setHandler = reinterpret_cast<int (*)(Handler)>(::dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler != nullptr) setHandler(&AlsaErrorsUnsaid);
    return true;  // kept loaded: SDL uses it from here on
  }();
  (void)done;
}

}  // namespace

SdlAudio::~SdlAudio() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
}

bool SdlAudio::Open(std::string& why) {
  QuietAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = SDL_GetError();
    return false;
  }
  return OpenDevice(why);
}

bool SdlAudio::OpenDevice(std::string& why) {
  SDL_AudioSpec want{};
  want.freq = kRate;
  want.format = AUDIO_S16SYS;
  want.channels = kChannels;
  want.samples = kWantedFrames;
  want.callback = &SdlAudio::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware really takes.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    why = SDL_GetError();
    return false;
  }
  deviceFrames_ = have.samples > 0 ? have.samples : kWantedFrames;
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void SdlAudio::Rest() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  resting_ = true;
  // What was left is silence by now; the device's pace is measured afresh.
  speaker_.clear();
  wave_ = SpeakerWave(kRate);
  card_.clear();
  takes_.clear();
  latencyPending_ = false;
}

bool SdlAudio::Awake() {
  if (device_ != 0) return true;
  if (!resting_) return false;
  resting_ = false;
  std::string why;
  return OpenDevice(why);
}

void SdlAudio::SpeakerTone(double now, double start, double seconds, int hz) {
  if (!Awake()) return;
  auto startFrame = static_cast<int64_t>(std::llround(start * kRate));
  auto endFrame = static_cast<int64_t>(std::llround((start + seconds) * kRate));
  SDL_LockAudioDevice(device_);
  if (speaker_.empty()) {
    // The speaker had fallen silent: start a fresh pre-roll, one device buffer and a
    // little more, so the whole sweep is in the queue before the device wants it.
    auto nowFrame = static_cast<int64_t>(std::llround(now * kRate));
    int64_t preRoll = deviceFrames_ + kRate / 100 + std::max<int64_t>(0, startFrame - nowFrame);
    speaker_.push_back(Segment{0, preRoll});
    speakerEndFrame_ = startFrame;
  } else if (startFrame > speakerEndFrame_) {
    speaker_.push_back(Segment{0, startFrame - speakerEndFrame_});
    speakerEndFrame_ = startFrame;
  }
  int64_t frames = endFrame - std::max(startFrame, speakerEndFrame_);
  if (frames > 0) {
    speaker_.push_back(Segment{hz, frames});
    speakerEndFrame_ += frames;
  }
  SDL_UnlockAudioDevice(device_);
}

double SdlAudio::CardBlock(double now, std::span<const uint8_t> samples, double frameRate, int channels,
                           double volume) {
  channels = std::clamp(channels, 1, 2);
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  if (!(frameRate > 0) || frames == 0 || !Awake()) return now;

  // Made at the device's rate here, on the program's thread; the callback only copies.
  const size_t out = cardPace_.Frames(static_cast<double>(frames) / frameRate, kRate);
  scratch_.assign(out * kChannels, 0.0f);
  AddCardBlock(scratch_.data(), out, kChannels, kRate, samples.first(frames * static_cast<size_t>(channels)),
               frameRate, channels, std::clamp(volume, 0.0, 1.0));

  SDL_LockAudioDevice(device_);
  if (card_.empty()) {
    latencyPending_ = true;
    latencyFrom_ = Clock::now();
  }
  card_.insert(card_.end(), scratch_.begin(), scratch_.end());
  const double framesAhead = static_cast<double>(card_.size() / kChannels);
  double pace = DeviceRate();
  SDL_UnlockAudioDevice(device_);

  // The device takes a buffer at a time: the queue runs dry one buffer before its
  // last frame is heard, and the next block must be in by then.
  double lead = static_cast<double>(deviceFrames_) / pace + kCardMargin;
  return std::max(now, now + framesAhead / pace - lead);
}

void SdlAudio::Callback(void* self, uint8_t* stream, int len) {
  auto* audio = static_cast<SdlAudio*>(self);
  audio->Fill(reinterpret_cast<int16_t*>(stream), len / static_cast<int>(sizeof(int16_t) * kChannels));
}

void SdlAudio::NoteConsumption(int frames) {
  framesTaken_ += frames;
  Clock::time_point now = Clock::now();
  takes_.emplace_back(now, framesTaken_);
  while (takes_.size() > 2 &&
         std::chrono::duration<double>(now - takes_[1].first).count() >= kPaceWindow) {
    takes_.pop_front();
  }
}

double SdlAudio::DeviceRate() const {
  if (takes_.size() < 2) return kRate;
  double span = std::chrono::duration<double>(takes_.back().first - takes_.front().first).count();
  if (span < kPaceWindow / 4) return kRate;
  double rate = static_cast<double>(takes_.back().second - takes_.front().second) / span;
  // A device that stalled or raced for a moment says little about its clock.
  return std::clamp(rate, kRate * 0.5, kRate * 2.0);
}

void SdlAudio::Fill(int16_t* out, int frames) {
  NoteConsumption(frames);
  auto wanted = static_cast<size_t>(frames) * kChannels;
  size_t fromCard = std::min(wanted, card_.size());
  if (fromCard > 0 && latencyPending_) {
    latencyPending_ = false;
    lastLatency_ = std::chrono::duration<double>(Clock::now() - latencyFrom_).count() +
                   static_cast<double>(deviceFrames_) / kRate;
    worstLatency_ = std::max(worstLatency_, lastLatency_);
  }
  mix_.assign(wanted, 0.0f);
  std::copy_n(card_.begin(), fromCard, mix_.begin());
  card_.erase(card_.begin(), card_.begin() + static_cast<long>(fromCard));
  RenderSpeaker(mix_.data(), frames);
  for (size_t i = 0; i < wanted; ++i) {
    out[i] = static_cast<int16_t>(std::lround(std::clamp(mix_[i], -1.0f, 1.0f) * 32767.0f));
  }
}

void SdlAudio::RenderSpeaker(float* out, int frames) {
  int done = 0;
  while (done < frames && !speaker_.empty()) {
    Segment& segment = speaker_.front();
    int n = static_cast<int>(std::min<int64_t>(frames - done, segment.frames));
    wave_.Add(out + static_cast<size_t>(done) * kChannels, static_cast<size_t>(n), kChannels, segment.hz);
    done += n;
    segment.frames -= n;
    if (segment.frames <= 0) speaker_.pop_front();
  }
  // Past the queue: the last tone fades out.
  if (done < frames) wave_.Add(out + static_cast<size_t>(done) * kChannels, static_cast<size_t>(frames - done), kChannels, 0);
}

}  // namespace gloam::desktop
