// The trace: its lines byte for byte as the JSON library renders the same objects
// (every kind of event, odd texts, odd numbers), and when they reach the file (at
// every key step, when the buffer fills, at the end, at a fatal signal).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "machine/cp437.h"
#include "machine/key_names.h"
#include "machine/trace.h"
#include "test_pictures.h"

namespace gloam {
namespace {

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The line the JSON library makes: `t` and `ev`, then the fields in the order of
// their names.
std::string LibraryLine(double now, const char* ev, const nlohmann::json& fields) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["t"] = std::round(now * 1e6) / 1e6;
  line["ev"] = ev;
  for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

struct Event {
  std::function<void(Trace&)> call;
  const char* ev;
  nlohmann::json fields;
};

// Writes each event at each of `times` in turn and checks the file against the
// library's lines.
void ExpectLibraryLines(const std::vector<Event>& events, const std::vector<double>& times) {
  testing::TempFolder folder;
  const auto file = folder.Path() / "t.jsonl";
  double now = 0;
  Trace trace([&now] { return now; });
  ASSERT_TRUE(trace.WriteTo(file.string()));
  std::string expected;
  size_t k = 0;
  for (const Event& event : events) {
    now = times[k++ % times.size()];
    event.call(trace);
    expected += LibraryLine(now, event.ev, event.fields);
  }
  ASSERT_TRUE(trace.Close());
  const std::string got = ReadAll(file);
  // Line by line, for a readable failure.
  std::istringstream gotLines(got), expectedLines(expected);
  std::string a, b;
  while (std::getline(expectedLines, b)) {
    ASSERT_TRUE(std::getline(gotLines, a)) << "missing: " << b;
    ASSERT_EQ(a, b);
  }
  EXPECT_EQ(got, expected);
}

const std::vector<double> kOddTimes = {
    0.0, 1e-6, 4.9e-5, 5e-5, 9.9999e-5, 1e-4, 0.1, 0.055, 1.0 / 3, 71.589359, 14.56, 100, 1e7 + 0.000001,
    123456.7890125, 9.999999e14, 1e15, 1e16, 1.5e17, 1e21, 1e300, -0.0, -2.5, 2.5e-7, 4.9999e-7,
    std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};

std::vector<NamedKey> Keys(const std::vector<std::string>& names) {
  std::vector<NamedKey> keys;
  for (const std::string& name : names) keys.push_back(NamedKey{name, std::nullopt});
  return keys;
}

std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TEST(TraceLines, EveryKindOfEventIsTheLineTheJsonLibraryMakes) {
  using nlohmann::json;
  const std::string all = AllBytes();
  const std::string odd = "say \"hi\"\\ \x01\x08\t\n\x0c\r\x1b\x1f\x7f end";
  std::vector<Event> events = {
      {[](Trace& t) { t.Screen(ScreenMode::Text); }, "screen", {{"mode", "text"}}},
      {[](Trace& t) { t.Screen(ScreenMode::Graphics); }, "screen", {{"mode", "graphics"}}},
      {[](Trace& t) { t.Clear(); }, "clear", json::object()},
      {[](Trace& t) { t.Print(1, 1, 15, "Current Player:"); }, "print",
       {{"row", 1}, {"col", 1}, {"fg", 15}, {"text", "Current Player:"}}},
      {[&](Trace& t) { t.Print(25, 80, -1, all); }, "print",
       {{"row", 25}, {"col", 80}, {"fg", -1}, {"text", Cp437ToUtf8(all)}}},
      {[&](Trace& t) { t.Print(-7, 0, 2147483647, odd); }, "print",
       {{"row", -7}, {"col", 0}, {"fg", 2147483647}, {"text", Cp437ToUtf8(odd)}}},
      {[](Trace& t) { t.Print(3, 4, 5, ""); }, "print", {{"row", 3}, {"col", 4}, {"fg", 5}, {"text", ""}}},
      {[](Trace& t) { t.Palette(0, 63, 0, 42); }, "palette", {{"index", 0}, {"r", 63}, {"g", 0}, {"b", 42}}},
      {[](Trace& t) { t.Palette(-2147483647 - 1, -1, 1000, 7); }, "palette",
       {{"index", -2147483647 - 1}, {"r", -1}, {"g", 1000}, {"b", 7}}},
      {[](Trace& t) { t.Load("menu.gf1"); }, "load", {{"file", "menu.gf1"}}},
      {[](Trace& t) { t.Load("\x80\xe9\\\"t\xfe.gf1"); }, "load", {{"file", Cp437ToUtf8("\x80\xe9\\\"t\xfe.gf1")}}},
      {[](Trace& t) { t.Draw(0, 321, 640, 159); }, "draw", {{"x", 0}, {"y", 321}, {"w", 640}, {"h", 159}}},
      {[](Trace& t) { t.Line(-5, 10, 639, 479, 12); }, "line",
       {{"x1", -5}, {"y1", 10}, {"x2", 639}, {"y2", 479}, {"fg", 12}}},
      {[](Trace& t) { t.Circle(320, 240, 100, 4); }, "circle", {{"x", 320}, {"y", 240}, {"r", 100}, {"fg", 4}}},
      {[](Trace& t) { t.Keys(InputKind::Poll, Keys({"c"})); }, "keys",
       {{"at", "poll"}, {"keys", std::vector<std::string>{"c"}}}},
      {[](Trace& t) { t.Keys(InputKind::Wait, Keys({})); }, "keys",
       {{"at", "wait"}, {"keys", std::vector<std::string>{}}}},
      {[](Trace& t) { t.Keys(InputKind::Line, Keys({"A", "<Enter>", "\"", "\\", "<lt>", "\xc3\xa9"})); }, "keys",
       {{"at", "line"}, {"keys", std::vector<std::string>{"A", "<Enter>", "\"", "\\", "<lt>", "\xc3\xa9"}}}},
      {[](Trace& t) { t.Poll(Key{'q', 0x10}); }, "poll", {{"key", KeyName(Key{'q', 0x10})}}},
      {[](Trace& t) { t.Poll(Key{0, 0x48}); }, "poll", {{"key", KeyName(Key{0, 0x48})}}},
      {[](Trace& t) { t.Poll(Key{'"', 0}); }, "poll", {{"key", KeyName(Key{'"', 0})}}},
      {[](Trace& t) { t.Poll(Key{27, 1}); }, "poll", {{"key", KeyName(Key{27, 1})}}},
      {[&](Trace& t) { t.Input(odd); }, "input", {{"text", Cp437ToUtf8(odd)}}},
      {[](Trace& t) { t.Input("Ann"); }, "input", {{"text", "Ann"}}},
      {[](Trace& t) { t.Tone(800, 4.55); }, "tone", {{"hz", 800}, {"ticks", std::round(4.55 * 1e6) / 1e6}}},
      {[](Trace& t) { t.Tone(-1, 0.1); }, "tone", {{"hz", -1}, {"ticks", std::round(0.1 * 1e6) / 1e6}}},
      {[](Trace& t) { t.Out(0x226, 1); }, "out", {{"port", uint16_t{0x226}}, {"value", uint8_t{1}}}},
      {[](Trace& t) { t.Out(65535, 255); }, "out", {{"port", uint16_t{65535}}, {"value", uint8_t{255}}}},
      {[](Trace& t) { t.Block(8192, 22222, 2, true); }, "block",
       {{"bytes", size_t{8192}}, {"rate", 22222L}, {"channels", 2}, {"high_speed", true}}},
      {[](Trace& t) { t.Block(0, -1, 1, false); }, "block",
       {{"bytes", size_t{0}}, {"rate", -1L}, {"channels", 1}, {"high_speed", false}}},
      {[](Trace& t) { t.Open("SCORES.DAT", true); }, "open", {{"file", "SCORES.DAT"}, {"created", true}}},
      {[](Trace& t) { t.Open("\x9c\x01.dat", false); }, "open", {{"file", Cp437ToUtf8("\x9c\x01.dat")}, {"created", false}}},
      {[](Trace& t) { t.Error("a \"failure\"\n\\ \xc3\xa9"); }, "error", {{"message", "a \"failure\"\n\\ \xc3\xa9"}}},
      {[](Trace& t) { t.Exit(0); }, "exit", {{"status", 0}}},
      {[](Trace& t) { t.Exit(-3); }, "exit", {{"status", -3}}},
      {[](Trace& t) { t.Stopped("input exhausted"); }, "stopped", {{"why", "input exhausted"}}},
  };
  // The same list at every odd time, each event at each time in turn.
  std::vector<Event> all_times;
  for (size_t round = 0; round < kOddTimes.size(); ++round) {
    for (size_t k = 0; k < events.size(); ++k) all_times.push_back(events[(k + round) % events.size()]);
  }
  ExpectLibraryLines(all_times, kOddTimes);
}

// Broken and odd UTF-8 where a text is taken as it is (an error's description, a
// stop's reason), odd code page 437 bytes where it is converted, and odd fractions:
// hand-picked ones, then many random ones, each as the library writes it.
TEST(TraceLines, OddTextsAndFractionsAreWrittenAsTheJsonLibraryWritesThem) {
  std::vector<std::string> texts = {
      "\x80", "\xbf", "\xc0\x80", "\xc1\xbf", "\xc2", "\xc2\x7f", "\xc2\x80", "\xdf\xbf", "\xe0\x80\x80",
      "\xe0\x9f\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xed\xa0\x80", "\xef\xbf\xbf", "\xf0\x8f\xbf\xbf",
      "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "a\xe2\x82",
      "\xe2\x82\xe2\x82\xac", "\xf0\x9f\x98", "\xf0\x9f\x98\x80\"", "\xc3\x28", "\xe2\x28\xa1",
      std::string("nul\0inside", 10), "\x7f\x1f\x20", std::string(5000, '"'), std::string(70000, 'x') + "\xc3"};
  std::mt19937 random(1234);
  const std::string alphabet = "aZ \"\\\x01\x1f\x7f\x80\x9f\xa0\xbf\xc0\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff";
  for (int k = 0; k < 3000; ++k) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  std::vector<double> fractions = {0.1, 0.3, 2.675, 1e-7, 123.456789, 5e-324, 1.7976931348623157e308};
  for (int k = 0; k < 3000; ++k) {
    fractions.push_back(static_cast<double>(random() % 100000000000ull) / 1e6);
    fractions.push_back(std::bit_cast<double>((uint64_t{random()} << 32) | random()));
  }
  std::vector<Event> events;
  for (const std::string& text : texts) {
    events.push_back({[text](Trace& t) { t.Error(text); }, "error", {{"message", text}}});
    events.push_back({[text](Trace& t) { t.Input(text); }, "input", {{"text", Cp437ToUtf8(text)}}});
  }
  for (double ticks : fractions) {
    events.push_back({[ticks](Trace& t) { t.Tone(440, ticks); }, "tone",
                      {{"hz", 440}, {"ticks", std::round(ticks * 1e6) / 1e6}}});
  }
  ExpectLibraryLines(events, fractions);
}

// Lines go out in blocks: at a key step, when the buffer fills, at the end.
TEST(TraceLines, ReachTheFileAtEachKeyStepWhenTheBufferFillsAndAtTheEnd) {
  using nlohmann::json;
  testing::TempFolder folder;
  const auto file = folder.Path() / "t.jsonl";
  Trace trace([] { return 1.5; });
  ASSERT_TRUE(trace.WriteTo(file.string()));
  trace.Clear();
  EXPECT_EQ(ReadAll(file), "");
  trace.Keys(InputKind::Wait, Keys({"<Shift>"}));
  std::string expected = LibraryLine(1.5, "clear", json::object()) +
                         LibraryLine(1.5, "keys", {{"at", "wait"}, {"keys", std::vector<std::string>{"<Shift>"}}});
  EXPECT_EQ(ReadAll(file), expected);
  // A poll that takes a key, a line entered, the program's end, and the flush the
  // machine asks for before a wait, are key steps as well.
  trace.Load("menu.gf1");
  trace.Poll(Key{'c', 0x2e});
  expected += LibraryLine(1.5, "load", {{"file", "menu.gf1"}}) + LibraryLine(1.5, "poll", {{"key", "c"}});
  EXPECT_EQ(ReadAll(file), expected);
  trace.Input("Ann");
  expected += LibraryLine(1.5, "input", {{"text", "Ann"}});
  EXPECT_EQ(ReadAll(file), expected);
  trace.Clear();
  trace.Flush();
  expected += LibraryLine(1.5, "clear", json::object());
  EXPECT_EQ(ReadAll(file), expected);

  // Lines without a key step go out as the buffer fills, whole lines only.
  const std::string line = LibraryLine(1.5, "draw", {{"x", 0}, {"y", 321}, {"w", 640}, {"h", 159}});
  const size_t lines = 2 * Trace::kBufferBytes / line.size();
  for (size_t k = 0; k < lines; ++k) trace.Draw(0, 321, 640, 159);
  const size_t written = ReadAll(file).size() - expected.size();
  EXPECT_GT(written, Trace::kBufferBytes / 2);
  EXPECT_LT(written, lines * line.size());
  EXPECT_EQ(written % line.size(), 0u);
  for (size_t k = 0; k < lines; ++k) expected += line;
  expected += LibraryLine(1.5, "exit", {{"status", 0}});
  trace.Exit(0);
  EXPECT_EQ(ReadAll(file), expected);
  EXPECT_TRUE(trace.Close());

  // A trace someone follows as the game is played has each line out as it is made.
  const auto followed = folder.Path() / "f.jsonl";
  Trace each([] { return 0.25; });
  ASSERT_TRUE(each.WriteTo(followed.string(), true));
  each.Clear();
  EXPECT_EQ(ReadAll(followed), LibraryLine(0.25, "clear", json::object()));
  each.Draw(1, 2, 3, 4);
  EXPECT_EQ(ReadAll(followed), LibraryLine(0.25, "clear", json::object()) +
                                   LibraryLine(0.25, "draw", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}));
}

// A run ended by a signal keeps every line made before it, key step or none.
TEST(TraceLinesDeathTest, AFatalSignalWritesOutTheLinesGatheredSoFar) {
  using nlohmann::json;
  testing::TempFolder folder;
  std::string expected;
  for (int k = 0; k < 100; ++k) expected += LibraryLine(2.0, "clear", json::object());
  expected += LibraryLine(2.0, "keys", {{"at", "poll"}, {"keys", std::vector<std::string>{"q"}}});
  expected += LibraryLine(2.0, "draw", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}});
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGABRT}) {
    std::string name = "t";
    name += std::to_string(signal);
    name += ".jsonl";
    const auto file = folder.Path() / name;
    EXPECT_EXIT(
        {
          // As the system leaves it to a program, whatever a test before did.
          std::signal(signal, SIG_DFL);
          Trace trace([] { return 2.0; });
          if (!trace.WriteTo(file.string())) _exit(10);
          for (int k = 0; k < 100; ++k) trace.Clear();
          trace.Keys(InputKind::Poll, Keys({"q"}));
          trace.Draw(1, 2, 3, 4);
          std::raise(signal);
          _exit(11);
        },
        ::testing::KilledBySignal(signal), "");
    EXPECT_EQ(ReadAll(file), expected) << "signal " << signal;
  }
}

TEST(Trace, LinesAreOnDiskAtTheProgramsEndAndAFailedWriteIsNoticed) {
  testing::TempFolder folder;
  const auto file = folder.Path() / "t.jsonl";
  Trace trace([] { return 1.5; });
  ASSERT_TRUE(trace.WriteTo(file.string()));
  trace.Clear();
  trace.Exit(0);
  // Read while the trace is still open, as after a run that was killed here.
  std::ifstream in(file);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, R"({"t":1.5,"ev":"clear"})");
  EXPECT_EQ(second, R"({"t":1.5,"ev":"exit","status":0})");
  EXPECT_TRUE(trace.Close());

  Trace full([] { return 0.0; });
  ASSERT_TRUE(full.WriteTo("/dev/full"));
  full.Clear();
  full.Keys(InputKind::Wait, {});  // the first key step writes
  EXPECT_TRUE(full.Failed());
  EXPECT_FALSE(full.Enabled());  // no more lines are made for it
  EXPECT_FALSE(full.Close());
  EXPECT_FALSE(full.ErrorText().empty());
}

}  // namespace
}  // namespace gloam
