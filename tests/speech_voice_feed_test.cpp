// What the window's voice is handed of the narrator's phrases: each in its order, a
// key the game takes stopping what is left, and nothing while a follower catches up
// but the last few phrases once it is done.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "backends/speech/voice.h"
#include "host/speech_out.h"

namespace gloam {
namespace {

// A voice that writes down what it is asked: "a" queued, "!a" said cutting short
// what was being said, "hush".
class HeardVoice final : public speech::Voice {
 public:
  void Say(const std::string& utf8, bool cutShort) override { heard.push_back((cutShort ? "!" : "") + utf8); }
  void Hush() override { heard.push_back("hush"); }
  std::vector<std::string> Take() { return std::exchange(heard, {}); }
  std::vector<std::string> heard;
};

using Heard = std::vector<std::string>;

TEST(SpeechVoiceFeed, QueuesEveryPhraseAndAKeyStopsWhatIsLeft) {
  HeardVoice voice;
  VoiceFeed feed(voice, nullptr);
  feed.Phrase("Pick a game.");
  feed.Phrase("1 Ziz");
  EXPECT_EQ(voice.Take(), (Heard{"Pick a game.", "1 Ziz"}));
  feed.KeyTaken();
  feed.Phrase("Ziz starts.");
  EXPECT_EQ(voice.Take(), (Heard{"hush", "Ziz starts."}));
  feed.Look();
  EXPECT_TRUE(voice.Take().empty());
}

TEST(SpeechVoiceFeed, SaysNothingWhileCatchingUpThenTheLastFourWhereTheGameIs) {
  HeardVoice voice;
  bool catchingUp = true;
  VoiceFeed feed(voice, [&] { return catchingUp; });
  for (const char* phrase : {"one", "two", "three", "four", "five", "six"}) {
    feed.Phrase(phrase);
    feed.KeyTaken();  // the host's keys, replayed: nothing to stop
  }
  feed.Look();
  EXPECT_TRUE(voice.Take().empty());
  catchingUp = false;
  feed.Look();
  // The first cuts short anything said before the catching up began.
  EXPECT_EQ(voice.Take(), (Heard{"!three", "four", "five", "six"}));
  feed.Look();
  feed.Phrase("seven");
  EXPECT_EQ(voice.Take(), (Heard{"seven"}));

  // Caught up again (the connection back) with fewer than four: those, and the end
  // seen by the next phrase as well as by a look.
  catchingUp = true;
  feed.Phrase("eight");
  catchingUp = false;
  feed.Phrase("nine");
  EXPECT_EQ(voice.Take(), (Heard{"!eight", "nine"}));
  // A catching up that held nothing says nothing, nor stops what is being said.
  catchingUp = true;
  feed.Look();
  catchingUp = false;
  feed.Look();
  EXPECT_TRUE(voice.Take().empty());
}

}  // namespace
}  // namespace gloam
