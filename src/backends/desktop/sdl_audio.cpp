#include "backends/desktop/sdl_audio.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace gloam::desktop {

namespace {

constexpr int kChannels = 2;
// The speaker's loudness: a square wave well below the card's full swing.
constexpr double kSpeakerLevel = 6000.0;
// The speaker fades in and out over about 1.5 ms, so a tone that starts or stops
// out of silence does not click.
constexpr double kGainStep = 1.0 / 64.0;
// Tones above this are beyond hearing; a square wave up there only aliases.
constexpr int kHighestTone = 20000;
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
  if (stream_ != nullptr) SDL_FreeAudioStream(stream_);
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
  gain_ = 0;
  card_.clear();
  if (stream_ != nullptr) SDL_AudioStreamClear(stream_);
  streamHolds_ = false;
  framesIn_ = framesOut_ = 0;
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

void SdlAudio::MoveStreamOutput(int64_t limit) {
  int bytes = SDL_AudioStreamAvailable(stream_);
  if (bytes <= 0) return;
  scratch_.resize(static_cast<size_t>(bytes) / sizeof(int16_t));
  int got = SDL_AudioStreamGet(stream_, scratch_.data(), bytes);
  if (got <= 0) return;
  auto frames = static_cast<int64_t>(static_cast<size_t>(got) / (sizeof(int16_t) * kChannels));
  frames = std::min(frames, std::max<int64_t>(0, limit));
  framesOut_ += frames;
  auto end = scratch_.begin() + static_cast<long>(frames * kChannels);
  if (volume_ >= 1.0f) {
    card_.insert(card_.end(), scratch_.begin(), end);
  } else {
    for (auto it = scratch_.begin(); it != end; ++it) card_.push_back(static_cast<int16_t>(std::lround(*it * volume_)));
  }
}

void SdlAudio::DrainStream() {
  if (stream_ == nullptr || !streamHolds_) return;
  // The converter keeps the last few hundred frames of what it was given to resample
  // what comes next, and flushing does not give them up. Silence behind them pushes
  // them out; of what comes out, only what the sound's own length makes is kept.
  auto expected = static_cast<int64_t>(
      std::llround(static_cast<double>(framesIn_) * kRate / static_cast<double>(streamRate_)));
  MoveStreamOutput(expected - framesOut_);
  constexpr int kSilentFrames = 256;
  silence_.assign(static_cast<size_t>(kSilentFrames * streamChannels_), 128);  // 8-bit silence
  for (int i = 0; i < 32 && framesOut_ < expected; ++i) {
    SDL_AudioStreamPut(stream_, silence_.data(), static_cast<int>(silence_.size()));
    MoveStreamOutput(expected - framesOut_);
  }
  SDL_AudioStreamClear(stream_);
  framesIn_ = framesOut_ = 0;
  streamHolds_ = false;
}

double SdlAudio::CardBlock(double now, std::span<const uint8_t> samples, double frameRate,
                           int channels, double volume) {
  channels = std::clamp(channels, 1, 2);
  int rate = static_cast<int>(std::lround(frameRate));
  size_t bytes = samples.size() - samples.size() % static_cast<size_t>(channels);
  if (rate < 1 || bytes == 0 || !Awake()) return now;

  SDL_LockAudioDevice(device_);
  if (stream_ == nullptr || rate != streamRate_ || channels != streamChannels_) {
    if (stream_ != nullptr) {
      // The last sound's tail goes out before the new format starts.
      DrainStream();
      SDL_FreeAudioStream(stream_);
    }
    stream_ = SDL_NewAudioStream(AUDIO_U8, static_cast<Uint8>(channels), rate, AUDIO_S16SYS,
                                 kChannels, kRate);
    streamRate_ = rate;
    streamChannels_ = channels;
    streamHolds_ = false;
    framesIn_ = framesOut_ = 0;
  }
  double framesAhead = 0;
  if (stream_ != nullptr) {
    if (card_.empty() && !streamHolds_) {
      latencyPending_ = true;
      latencyFrom_ = Clock::now();
    }
    volume_ = static_cast<float>(std::clamp(volume, 0.0, 1.0));
    SDL_AudioStreamPut(stream_, samples.data(), static_cast<int>(bytes));
    framesIn_ += static_cast<int64_t>(bytes) / channels;
    streamHolds_ = true;
    MoveStreamOutput();
    framesAhead = static_cast<double>(card_.size() / kChannels);
  }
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
  // No block followed: the sound has ended, and the converter gives up its tail.
  if (card_.size() < wanted) DrainStream();
  size_t fromCard = std::min(wanted, card_.size());
  if (fromCard > 0 && latencyPending_) {
    latencyPending_ = false;
    lastLatency_ = std::chrono::duration<double>(Clock::now() - latencyFrom_).count() +
                   static_cast<double>(deviceFrames_) / kRate;
    worstLatency_ = std::max(worstLatency_, lastLatency_);
  }
  std::copy_n(card_.begin(), fromCard, out);
  card_.erase(card_.begin(), card_.begin() + static_cast<long>(fromCard));
  std::fill(out + fromCard, out + wanted, int16_t{0});
  RenderSpeaker(out, frames);
}

void SdlAudio::RenderSpeaker(int16_t* out, int frames) {
  if (speaker_.empty() && gain_ <= 0.0) return;  // the speaker is quiet
  for (int i = 0; i < frames; ++i) {
    int hz = 0;
    if (!speaker_.empty()) {
      hz = speaker_.front().hz;
      if (--speaker_.front().frames <= 0) speaker_.pop_front();
    }
    bool audible = hz > 0 && hz <= kHighestTone;
    if (audible) lastHz_ = hz;
    double target = audible ? 1.0 : 0.0;
    if (gain_ < target) gain_ = std::min(target, gain_ + kGainStep);
    if (gain_ > target) gain_ = std::max(target, gain_ - kGainStep);
    if (gain_ <= 0.0) continue;
    // The phase runs on from tone to tone, so a change of pitch makes no step.
    phase_ += static_cast<double>(lastHz_) / kRate;
    phase_ -= std::floor(phase_);
    double level = (phase_ < 0.5 ? kSpeakerLevel : -kSpeakerLevel) * gain_;
    for (int c = 0; c < kChannels; ++c) {
      int mixed = out[i * kChannels + c] + static_cast<int>(level);
      out[i * kChannels + c] = static_cast<int16_t>(std::clamp(mixed, -32768, 32767));
    }
  }
}

}  // namespace gloam::desktop
