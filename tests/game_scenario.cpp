/*
 * Plays the program from start to end inside the test process. The Run functions fill a data
 * folder and hand it to RunIn, which writes the keys to a file, calls GloamwickMain and reads the
 * trace and screen text back into a GameRun. Story then boils the JSON events down to short lines,
 * StoryOf and Sweeps filter those, and InOrder checks them against an expected sequence. A change
 * to the wording in Story therefore reaches the tests that compare lines.
 */
#include "game_scenario.h"

#include <fstream>
#include <sstream>

#include "host/run.h"
#include "machine/wave_file.h"
#include "test_pictures.h"

namespace gloam::testing {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> ToMenu() { return {"n", "<Shift>", "<Shift>"}; }

std::vector<std::string> Names(const std::string& name1, const std::string& name2) {
  return {name1 + "<Enter>", name2 + "<Enter>", "<Shift>"};
}

std::vector<std::string> Steps(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<json> GameRun::Events(std::string_view ev) const {
  std::vector<json> found;
  for (const json& event : trace) {
    if (event.value("ev", "") == ev) found.push_back(event);
  }
  return found;
}

// Nothing is cached: each call walks the whole trace again, and so does each call of StoryOf or
// Sweeps, which build on it.
std::vector<std::string> GameRun::Story() const {
  std::vector<std::string> story;
  std::vector<int> tones;
  // Turns the gathered tones into one line and empties the list. Only the first, the last and the
  // count are kept, so 51 tones from 300 down to 250 give "sweep 300..250 x51" and the steps
  // between do not show.
  auto endSweep = [&] {
    if (tones.empty()) return;
    story.push_back("sweep " + std::to_string(tones.front()) + ".." + std::to_string(tones.back()) +
                    " x" + std::to_string(tones.size()));
    tones.clear();
  };
  for (const json& e : trace) {
    const std::string ev = e.value("ev", "");
    if (ev == "tone") {
      tones.push_back(e["hz"].get<int>());
      continue;
    }
    // Any event but a tone ends the sweep, even one that gets no line below, so two sweeps with
    // such an event between them stay two lines.
    endSweep();
    auto n = [&](const char* key) { return std::to_string(e[key].get<int>()); };
    if (ev == "print") {
      story.push_back("print " + n("row") + "," + n("col") + "," + n("fg") + " " +
                      e["text"].get<std::string>());
    } else if (ev == "input") {
      // An empty answer still leaves the blank after the word, so tests must look for "input " and
      // not "input".
      story.push_back("input " + e["text"].get<std::string>());
    } else if (ev == "poll") {
      story.push_back("poll " + e["key"].get<std::string>());
    } else if (ev == "keys") {
      std::string keys;
      // Keys taken together are joined without a separator: "x" and "l" at a wait read "keys wait
      // xl".
      for (const json& k : e["keys"]) keys += k.get<std::string>();
      story.push_back("keys " + e["at"].get<std::string>() + " " + keys);
    } else if (ev == "screen") {
      story.push_back("screen " + e["mode"].get<std::string>());
    } else if (ev == "clear") {
      story.push_back("clear");
    } else if (ev == "load") {
      story.push_back("load " + e["file"].get<std::string>());
    } else if (ev == "palette") {
      story.push_back("palette " + n("index") + " " + n("r") + "," + n("g") + "," + n("b"));
    } else if (ev == "circle") {
      story.push_back("circle " + n("x") + "," + n("y") + "," + n("r") + "," + n("fg"));
    } else if (ev == "line") {
      story.push_back("line " + n("x1") + "," + n("y1") + "," + n("x2") + "," + n("y2") + "," +
                      n("fg"));
    } else if (ev == "exit") {
      story.push_back("exit " + n("status"));
    } else if (ev == "stopped") {
      story.push_back("stopped");
    } else if (ev == "error") {
      story.push_back("error " + e["message"].get<std::string>());
    } else if (ev == "open") {
      story.push_back("open " + e["file"].get<std::string>());
    }
  }
  // Tones at the very end of the trace have no later event to close them.
  endSweep();
  return story;
}

std::vector<std::string> GameRun::StoryOf(std::string_view prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : Story()) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

std::vector<std::string> GameRun::Sweeps() const {
  std::vector<std::string> sweeps;
  // Drops the six characters of "sweep ", leaving for example "300..250 x51".
  for (const std::string& line : StoryOf("sweep ")) sweeps.push_back(line.substr(6));
  return sweeps;
}

std::string GameRun::Row(int row) const {
  if (row < 1 || row > static_cast<int>(screen.size())) return "";
  return screen[row - 1];
}

namespace {

// 8-bit mono at 11,025 samples a second, the plain 44-byte header.
void WriteShortWave(const fs::path& file) {
  const uint32_t samples = 110;
  const auto header = PcmWaveHeader(1, 11025, 8, samples);
  std::vector<uint8_t> out(header.begin(), header.end());
  // Unsigned 8-bit samples rest at 128, so 0x60 and 0xA0 swing 32 to either side; 110 of them last
  // about 10 ms.
  for (uint32_t i = 0; i < samples; ++i) out.push_back(static_cast<uint8_t>(i % 2 ? 0xA0 : 0x60));
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

// Declared ahead because the Run functions call it before its definition in the second unnamed
// namespace, which is the same namespace within this source file.
GameRun RunIn(const fs::path& data, const TempFolder& folder, const std::vector<std::string>& keys,
              const std::vector<std::string>& extraArgs);

}  // namespace

GameRun RunGloamwickWithSounds(const std::vector<std::string>& keys) {
  TempFolder folder;
  const fs::path data = folder.Path() / "data";
  fs::create_directories(data);
  WriteAllPlainPictureSets(data);
  for (const char* name : {"hah.dat", "theme.dat", "wind.dat", "rumble.dat", "worse.dat", "scream.dat",
                           "butch.dat", "empty.dat", "bang.dat"}) {
    WriteShortWave(data / name);
  }
  return RunIn(data, folder, keys, {});
}

GameRun RunGloamwick(const std::vector<std::string>& keys, const std::vector<std::string>& extraArgs) {
  TempFolder folder;
  const fs::path data = folder.Path() / "data";
  fs::create_directories(data);
  WriteAllPlainPictureSets(data);
  return RunIn(data, folder, keys, extraArgs);
}

GameRun RunGloamwickWithout(const std::vector<std::string>& missing, const std::vector<std::string>& keys) {
  TempFolder folder;
  const fs::path data = folder.Path() / "data";
  fs::create_directories(data);
  WriteAllPlainPictureSets(data);
  // Removing a name that is not there is no error, so a misspelt one leaves the folder complete.
  for (const std::string& name : missing) fs::remove(data / name);
  return RunIn(data, folder, keys, {});
}

namespace {

GameRun RunIn(const fs::path& data, const TempFolder& folder, const std::vector<std::string>& keys,
              const std::vector<std::string>& extraArgs) {
  const fs::path keyFile = folder.Path() / "keys.txt";
  const fs::path traceFile = folder.Path() / "trace.jsonl";
  const fs::path textFile = folder.Path() / "screen.txt";
  {
    // The inner block closes the stream, which puts the whole script on disk before the program
    // opens it.
    std::ofstream out(keyFile);
    for (const std::string& step : keys) out << step << "\n";
  }
  std::vector<std::string> args = {"gloamwick",          "--headless", "--data", data.string(),
                                   "--keys",             keyFile.string(),
                                   "--trace",            traceFile.string(),
                                   "--dump-text",        textFile.string()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<const char*> argv;
  // These pointers reach into the strings of args, so args must not change from here until
  // GloamwickMain returns.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  GameRun run;
  run.status = GloamwickMain(static_cast<int>(args.size()), argv.data());
  std::ifstream traceIn(traceFile);
  for (std::string line; std::getline(traceIn, line);) {
    // A line that is not valid JSON throws here and fails the test.
    if (!line.empty()) run.trace.push_back(json::parse(line));
  }
  std::ifstream textIn(textFile);
  for (std::string line; std::getline(textIn, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Blank rows are kept as empty strings, since Row finds a row by its position.
    run.screen.push_back(line);
  }
  return run;
}

}  // namespace

::testing::AssertionResult InOrder(const std::vector<std::string>& haystack,
                                   const std::vector<std::string>& needles) {
  // Only moves forward, taking the earliest match for each needle.
  size_t at = 0;
  for (size_t i = 0; i < needles.size(); ++i) {
    while (at < haystack.size() && haystack[at] != needles[i]) ++at;
    if (at == haystack.size()) {
      std::ostringstream story;
      for (const std::string& line : haystack) story << "  " << line << "\n";
      return ::testing::AssertionFailure()
             << "missing in order: \"" << needles[i] << "\" (item " << i << ")\nstory:\n"
             << story.str();
    }
    // Steps past the match, so a needle listed twice needs two lines: {a, a} is found in a, b, a,
    // but {b, b} fails at item 1.
    ++at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace gloam::testing
