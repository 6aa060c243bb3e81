// Bad input of every kind a hostile user can hand the game, in one table: broken
// pictures, sounds and BLASTER texts, key scripts that never end or never start,
// outputs that cannot be written, a headless run pushed to its limits. Each case runs
// the whole program as `gloamwick --headless` does and must end exactly as the game
// itself, or the headless contract, says it ends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "console/band_file.h"
#include "host/run.h"
#include "machine/wave_file.h"
#include "blaster_variable.h"
#include "sound_card_fixture.h"
#include "test_pictures.h"

namespace gloam {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Cases that end in the error trap look for this text among the run's print events, through
// `printed`. It is matched as a substring, so the wording must be kept character for character.
const char* const kStartupMessage = "Error initializing Gloamwick. Please read HELPME for more information";
// RunCase writes a plain 110-byte sound under each of these names before a case breaks anything,
// so a case starts from a full set and has to spoil just the file it is about.
const char* const kSounds[] = {"hah.dat",  "theme.dat", "wind.dat",  "rumble.dat", "worse.dat",
                               "scream.dat", "butch.dat", "empty.dat", "bang.dat"};

// What a run left behind.
struct Outcome {
  // Stays -1 until GloamwickMain has returned, so it can't be mistaken for one of the statuses 0
  // to 4 that the cases expect.
  int status = -1;
  std::string err;  // standard error
  // One entry per non-empty line of trace.jsonl, in file order. It is empty when the case asked
  // for no trace, sent it elsewhere, or the run left no such file.
  std::vector<json> trace;
  std::string screen;  // the text dump
  // The folder belongs to the TempFolder in the test loop, not to the Outcome. Paths built from it
  // are good only while that object lives, which is why the `more` checks run inside the loop.
  fs::path dir;        // the run's folder (the data in dir/data), still there

  // Joins the texts of the print events in order, with a newline after each. A searched text
  // therefore has to lie within one event, or contain the newline where two events meet.
  std::string Printed() const {
    std::string all;
    for (const json& e : trace)
      if (e["ev"] == "print") all += e["text"].get<std::string>() + "\n";
    return all;
  }
  // Searches from the back, so the first hit is the latest event of that kind. The pointer points
  // into `trace` and holds only while this Outcome and its vector stay as they are. It is null
  // when no such event was traced, so callers that dereference it directly rely on the event being
  // there.
  const json* Last(const std::string& ev) const {
    for (auto it = trace.rbegin(); it != trace.rend(); ++it)
      if ((*it)["ev"] == ev) return &*it;
    return nullptr;
  }
};

// The table fills this with designated initializers, which C++ accepts only in the order of
// declaration. Moving a field breaks the cases that name it together with a neighbour. The
// defaults let a case state just what differs from a quiet run that ends with status 0.
struct Case {
  const char* what = "";
  // Each entry becomes one line of the script. An entry may carry a time ("@70 n") or several keys
  // ("cq"). With no entries an empty script is still written and passed, as for the case that
  // types with --type.
  std::vector<std::string> keys = {};  // the key script, given with --keys unless args name one
  std::vector<std::string> args = {};  // {dir} and {source} are put in
  std::function<void(const fs::path& data, const fs::path& dir)> breakIt = {};
  std::optional<std::string> blaster = std::nullopt;  // nullopt: not set at all
  // As the cases use it: 0 is a normal end, also after a message to the player; 1 is the error
  // trap; 2 is a refused command line, key script or clash of files; 3 is the idle stop; 4 is an
  // output that could not be written.
  int status = 0;
  // With status 1 an empty text here does not mean silence: the test then looks for errorEvent on
  // standard error instead.
  std::string err = "";      // a text standard error holds; empty: nothing on it
  std::string printed = "";  // a text the game printed (trace); empty: not checked
  // Being empty is itself a check: an error event in the trace then fails the case. A case without
  // a trace has to leave this empty, since there is no event to find.
  std::string errorEvent = "";  // a text of the trace's error event; empty: no error event
  // Also not checked when the trace came back empty, so a case that sends its trace to a device
  // may set it without harm but gains nothing by it.
  std::string lastEvent = "";   // the kind of the trace's last event; empty: not checked
  // Runs after the general checks, while the run's folder still exists, so it may open the files
  // the run left.
  std::function<void(const Outcome&)> more = {};
  // Handed to GloamwickMain as it is. The WAVE limit case lowers audioBytes to 1 << 20, so that
  // the 4 GiB message can be provoked with a file of about one megabyte.
  RunLimits limits = {};
  bool trace = true;  // false: no trace at all (a run of hundreds of thousands of events)
  // Bytes a file may grow to during the run (a disk that fills up); 0: no limit.
  rlim_t fileSizeLimit = 0;
};

// Files may grow only so far for the length of a run, as on a disk that is full.
class FileSizeLimit {
 public:
  // With 0 bytes the object does nothing at all, and `on_` tells the destructor so. Otherwise the
  // limit holds for the whole process, which includes the file that standard error is captured in,
  // and it applies to each file by its own size.
  explicit FileSizeLimit(rlim_t bytes) : on_(bytes > 0) {
    if (!on_) return;
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // A write past the limit raises SIGXFSZ, whose default action kills the process, and the test
    // program with it. Once ignored, the write fails with an error instead, which is what the run
    // is meant to meet. This is set before the limit drops.
    savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is changed and the hard one is copied over unchanged. A process may
    // raise its soft limit up to the hard one without privileges, so the destructor can put the
    // old value back.
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undoes the steps in reverse: first the limit, then the signal handling, so that at no moment a
  // low limit meets the default, deadly signal.
  ~FileSizeLimit() {
    if (!on_) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedSignal_);
  }

 private:
  bool on_;
  rlimit saved_{};
  void (*savedSignal_)(int) = nullptr;
};

// Standard error into a file for the length of a run.
class ErrCapture {
 public:
  // Works on the descriptor, not on the stream, so that output written straight to descriptor 2 is
  // caught as well as what goes through stderr.
  explicit ErrCapture(const fs::path& file) : file_(file) {
    // Text still in the buffer belongs to what came before the run and must go out to the old
    // target before descriptor 2 is switched.
    std::fflush(stderr);
    // Keeps a second descriptor for the real standard error, since dup2 below closes the old
    // descriptor 2.
    saved_ = ::dup(2);
    std::FILE* f = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(f), 2);
    // Closes just the descriptor that fopen made. Descriptor 2 is a duplicate and keeps the file
    // open for the run.
    std::fclose(f);
  }
  // Flushes what the run left in the buffer while descriptor 2 still leads to the file, restores
  // the real standard error, and only then reads the file back. Call it once: a second call would
  // have no saved descriptor to restore.
  std::string Take() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    // Marks the capture as ended, so that the destructor does not restore and close a second time.
    saved_ = -1;
    std::ifstream in(file_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Puts standard error back when the scope is left without Take, for example by an exception
  // thrown out of the run. The text read is then dropped.
  ~ErrCapture() {
    if (saved_ >= 0) Take();
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

// Replaces each occurrence, starting the search anew from the front each time. `by` must therefore
// not contain `token`, or the loop would not end. A text without the token comes back unchanged:
// "{dir}/a.wav" becomes the run's folder plus "/a.wav", while "/dev/full" stays.
std::string Replace(std::string text, const std::string& token, const std::string& by) {
  for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), by);
  return text;
}

// Compares whole arguments, so a flag counts only when it stands as its own entry, with its value
// in the next one.
bool Names(const std::vector<std::string>& args, const std::string& flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// Builds a good data folder, lets the case break it, runs the program within this process and
// gathers what it left. The caller owns the folder and must keep it until it is done with the
// Outcome.
Outcome RunCase(const Case& c, const testing::TempFolder& folder) {
  Outcome out;
  out.dir = folder.Path();
  const fs::path data = out.dir / "data";
  fs::create_directories(data);
  testing::WriteAllPlainPictureSets(data);
  for (const char* name : kSounds) testing::WriteWave(data / name, testing::Pattern(110));
  // Comes after the good files, so that it can replace or remove them, and before the key script
  // is written. What it puts into the run's folder is thus there before the program looks at its
  // arguments.
  if (c.breakIt) c.breakIt(data, out.dir);

  std::vector<std::string> args = {"gloamwick", "--headless", "--data", data.string()};
  // The default for an option is added only if the case does not name that option itself. The name
  // keys.txt matters: the cases that aim a recording or a trace at their own key script refer to
  // it as {dir}/keys.txt.
  if (!Names(c.args, "--keys")) {
    std::ofstream script(out.dir / "keys.txt");
    for (const std::string& step : c.keys) script << step << "\n";
    args.insert(args.end(), {"--keys", (out.dir / "keys.txt").string()});
  }
  // A case that names its own --trace gets no trace.jsonl. Its events are not read back, and the
  // checks on them have nothing to look at.
  if (c.trace && !Names(c.args, "--trace")) args.insert(args.end(), {"--trace", (out.dir / "trace.jsonl").string()});
  if (!Names(c.args, "--dump-text")) args.insert(args.end(), {"--dump-text", (out.dir / "screen.txt").string()});
  // The placeholders are filled in here because the folder's name is not known when the table is
  // built.
  for (const std::string& arg : c.args)
    args.push_back(Replace(Replace(arg, "{dir}", out.dir.string()), "{source}", GLOAM_SOURCE_DIR));
  // The pointers lead into the strings of `args`, so that vector must not be changed from here
  // until the run has returned.
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // C promises a null pointer after the last argument. It is not counted in the argc passed below,
  // which comes from `args` and not from `argv`.
  argv.push_back(nullptr);
  {
    // Set before the run and held to the end of this block, so that the setting of one case does
    // not reach the next. The nullopt default stands for a variable that is not set, which differs
    // from one set to an empty text.
    gloam::testing::BlasterVariable blaster(c.blaster);
    ErrCapture err(out.dir / "stderr.txt");
    {
      // The limit has a scope of its own, so it is lifted as soon as the run returns, before the
      // captured text is taken and the outputs are read.
      FileSizeLimit full(c.fileSizeLimit);
      out.status = GloamwickMain(static_cast<int>(args.size()), argv.data(), c.limits);
    }
    out.err = err.Take();
  }
  // If the file is missing the stream fails at once and the trace stays empty. A line that is not
  // whole JSON makes json::parse throw, so a trace cut off in the middle of an event does not pass
  // unnoticed.
  std::ifstream trace(out.dir / "trace.jsonl");
  for (std::string line; std::getline(trace, line);)
    if (!line.empty()) out.trace.push_back(json::parse(line));
  std::ifstream screen(out.dir / "screen.txt");
  out.screen.assign((std::istreambuf_iterator<char>(screen)), std::istreambuf_iterator<char>());
  return out;
}

// Files the cases break things with.
void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
  // Takes the old entry away instead of writing into it, so the new bytes land in a fresh regular
  // file. Removing a name that does not exist is no error.
  fs::remove(file);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// One flat colour will do, as the cases that use it are about sizes and header fields, not about
// the picture.
std::vector<uint8_t> Band(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, 3);
  return EncodeBandFile(pixels.data(), width, height);
}
// A band file whose header says `length` and whose image says `width` x `height`,
// with `length` bytes of image behind the header.
std::vector<uint8_t> BandClaiming(uint16_t length, uint16_t width, uint16_t height) {
  // The last six bytes are length, width and height, each low byte first. For the band of 648 by
  // 10 the length is 4 + 4 * 81 * 10 = 3244, or 0x0CAC, stored as AC 0C, and the width 0x0288 is
  // stored as 88 02. The length includes the four bytes of width and height, so the vector gets 7
  // + 3244 = 3251 bytes.
  const uint8_t head[] = {0xFD,
                          0,
                          0xA0,
                          0,
                          0,
                          static_cast<uint8_t>(length),
                          static_cast<uint8_t>(length >> 8),
                          static_cast<uint8_t>(width),
                          static_cast<uint8_t>(width >> 8),
                          static_cast<uint8_t>(height),
                          static_cast<uint8_t>(height >> 8)};
  // Made at its full length and then written into: GCC 12's Release build takes a
  // vector grown from a short list for an access out of bounds.
  std::vector<uint8_t> bytes(7 + length, 0x11);
  // The second condition guards a length below 4, where the vector is shorter than the 11 bytes of
  // `head`. With length 2 it has 9 bytes and the height is left off.
  for (size_t i = 0; i < sizeof head && i < bytes.size(); ++i) bytes[i] = head[i];
  return bytes;
}
// The lambda holds its own copies of name and bytes, because it runs long after the arguments in
// the table have gone.
auto Replacing(const std::string& name, std::vector<uint8_t> bytes) {
  return [name, bytes](const fs::path& data, const fs::path&) { WriteBytes(data / name, bytes); };
}
// For the data folder, where the good file already has the name: it has to go first, since mkfifo
// fails on an existing name. ASSERT_EQ leaves the function it stands in with a plain return, so
// the lambda has to return void.
auto Fifo(const std::string& name) {
  return [name](const fs::path& data, const fs::path&) {
    fs::remove(data / name);
    ASSERT_EQ(::mkfifo((data / name).c_str(), 0644), 0);
  };
}
// The file must go first, because a folder cannot be made under a name that a file holds.
auto Folder(const std::string& name) {
  return [name](const fs::path& data, const fs::path&) {
    fs::remove(data / name);
    fs::create_directory(data / name);
  };
}
auto Gone(const std::string& name) {
  return [name](const fs::path& data, const fs::path&) { fs::remove(data / name); };
}
// A wave file's bytes: the plain header with these fields, then `data`.
std::vector<uint8_t> Wave(int bits, const std::vector<uint8_t>& between = {}, int32_t dataLength = 110) {
  // Of the 44 header bytes only the first 36 are kept. The data chunk's tag and length are written
  // by hand below, so that `between` can be slipped in before them and the length can claim
  // something untrue. The header is computed for 110 bytes whatever the other arguments say.
  auto header = PcmWaveHeader(1, 11025, bits, 110);
  std::vector<uint8_t> bytes(header.begin(), header.begin() + 36);
  // Grown in place, one byte at a time: GCC 12's Release build sees a range insert
  // into a vector of known length as out of bounds.
  for (uint8_t byte : between) bytes.push_back(byte);
  for (char c : {'d', 'a', 't', 'a'}) bytes.push_back(static_cast<uint8_t>(c));
  // Low byte first, through an unsigned type so that negative lengths keep their bit pattern:
  // 20000 becomes 20 4E 00 00 and -7 becomes F9 FF FF FF.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(dataLength) >> (8 * i)));
  // The sound is 110 bytes long whatever dataLength says. With a claim of 20000 the file thus
  // falls 19890 bytes short, which is the case of the bytes that play as zeros.
  std::vector<uint8_t> sound = testing::Pattern(110);
  bytes.insert(bytes.end(), sound.begin(), sound.end());
  return bytes;
}
// `tag` needs at least four characters and just the first four are used. The length counts the
// content alone: "LIST" with four bytes of content gives 12 bytes. No padding byte is added, so
// content of odd length would leave the next chunk at an odd offset.
std::vector<uint8_t> Chunk(const char* tag, std::vector<uint8_t> content) {
  std::vector<uint8_t> bytes(tag, tag + 4);
  auto n = static_cast<uint32_t>(content.size());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
  bytes.insert(bytes.end(), content.begin(), content.end());
  return bytes;
}

// A WAVE file that is whole: its sizes agree with its length.
void ExpectWholeWave(const fs::path& file, uint64_t dataBytes) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> head(44);
  in.read(reinterpret_cast<char*>(head.data()), 44);
  // A file shorter than 44 bytes, or none at all, sets the stream's fail state. The check stops
  // here, before fields that were not read are compared.
  ASSERT_TRUE(in) << file;
  auto le32 = [&](size_t at) {
    // The top byte is widened before the shift: as a plain int, a value of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return static_cast<uint32_t>(head[at] | head[at + 1] << 8 | head[at + 2] << 16 | uint32_t{head[at + 3]} << 24);
  };
  EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RIFF");
  // The RIFF length leaves out its own tag and length field, 8 of the 44 header bytes, hence 36.
  // An empty capture has 36 here and 44 bytes on disk; one of 1 << 20 bytes has 1048612 here and
  // 1048620 on disk.
  EXPECT_EQ(le32(4), 36 + dataBytes);
  EXPECT_EQ(le32(40), dataBytes);
  EXPECT_EQ(fs::file_size(file), 44 + dataBytes);
}

// "n" answers the sound question and the two Shift keys lead on to the menu. Cases that are to end
// normally add "q" with Then.
const std::vector<std::string> kToMenu = {"n", "<Shift>", "<Shift>"};
// `steps` is taken by value, so the shared constants such as kToMenu are not changed by appending.
std::vector<std::string> Then(std::vector<std::string> steps, const std::vector<std::string>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}
// Steps to the menu with the sound card on, each of the intro's three short sounds
// taking one key at its one poll, and q left for the menu.
const std::vector<std::string> kSoundToMenuAndQuit = {"y", "a", "b", "cq"};

// A key every 30 seconds of virtual time, so that no idle stop comes for hours.
std::vector<std::string> KeysEvery30SecondsFor(double seconds) {
  // "y" turns the sound on, and the timed keys after it are there to keep the 60-second idle stop
  // away while it plays.
  std::vector<std::string> steps = {"y"};
  // Starts at 30 and stops short of `seconds`: for 22000 the last key is at 21990, which makes 733
  // timed steps after the "y".
  for (double t = 30; t < seconds; t += 30) {
    std::string step = "@";
    step += std::to_string(static_cast<long>(t));
    step += " x";
    steps.push_back(step);
  }
  return steps;
}

// Unlike Fifo this puts the pipe into the run's folder, for options that name {dir}/fifo. The
// folder is new, so there is nothing to remove first.
auto MakeFifo(const std::string& name) {
  return [name](const fs::path&, const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0); };
}
// A file that cannot be opened gives an empty string, so comparing with the expected script also
// catches a script that was deleted.
std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void ExpectNoFile(const fs::path& file) { EXPECT_FALSE(fs::exists(file)) << file << " was left behind"; }

std::vector<std::string> ManyKeysAtTheQuestion(int count) {
  // "x" is no answer to the sound question, so the game keeps asking until the "n" of kToMenu
  // comes. A count of 100000 makes a script of 100004 steps.
  std::vector<std::string> steps(static_cast<size_t>(count), "x");
  return Then(steps, Then(kToMenu, {"q"}));
}

// The cases run one after another in this one process. The environment variable, the file limit
// and standard error are process-wide, so RunCase has to restore them or one case would spoil the
// next.
TEST(BadInput, EachEndsAsTheGameOrTheContractSays) {
  const Case cases[] = {
      // --- the headless runner and its outputs
      {.what = "a capture of a run that sounded nothing is a valid empty WAV",
       .args = {"--type", "n", "--type", "x", "--type", "x", "--type", "q", "--audio-out", "{dir}/a.wav"},
       .status = 0,
       .lastEvent = "exit",
       .more = [](const Outcome& o) { ExpectWholeWave(o.dir / "a.wav", 0); }},
      {.what = "a capture that would pass the WAVE limit stops there, valid, with a message",
       .keys = {"n", "@1e6 x", "x", "q"},
       .args = {"--audio-out", "{dir}/a.wav"},
       .status = 0,
       .err = "4 GiB limit",
       .lastEvent = "exit",
       .more = [](const Outcome& o) { ExpectWholeWave(o.dir / "a.wav", 1 << 20); },
       .limits = {.audioBytes = 1 << 20}},
      {.what = "@inf is no time", .keys = {"n", "@inf q"}, .status = 2, .err = "finite number of seconds"},
      {.what = "@nan is no time", .keys = {"n", "@nan q"}, .status = 2, .err = "@nan"},
      {.what = "@1e300 is past the latest time", .keys = {"n", "@1e300 q"}, .status = 2, .err = "from 0 to"},
      {.what = "@1e18 at a wait is past the latest time", .keys = {"n", "@1e18 x"}, .status = 2, .err = "@1e18"},
      // A step timed past the idle stop (@70, @1e9) does not hold a poll open: 60 s of
      // polling with nothing typed stop the run (here at the sound question, which
      // polls without drawing; the menu does the same between its pictures).
      {.what = "@70 at a poll: the idle stop comes first",
       .keys = {"@70 n"},
       .status = 3,
       .lastEvent = "stopped",
       .more = [](const Outcome& o) { EXPECT_LT(o.Last("stopped")->at("t").get<double>(), 61); }},
      {.what = "@1e9 at a poll: the idle stop comes first",
       .keys = {"@1e9 n"},
       .status = 3,
       .lastEvent = "stopped",
       .more = [](const Outcome& o) { EXPECT_LT(o.Last("stopped")->at("t").get<double>(), 61); }},
      {.what = "@1e9 at a wait moves the clock there and the run goes on",
       .keys = {"n", "@1e9 x", "<Shift>", "q"},
       .status = 0,
       .lastEvent = "exit",
       .more = [](const Outcome& o) { EXPECT_GE(o.Last("exit")->at("t").get<double>(), 1e9); }},
      {.what = "a key script that is a device without end",
       .args = {"--keys", "/dev/zero"},
       .status = 2,
       .err = "larger than 16 MB"},
      {.what = "a key script that is a folder", .args = {"--keys", "{source}/assets"}, .status = 2, .err = "folder"},
      {.what = "a key script that is not there",
       .args = {"--keys", "{dir}/nothing.txt"},
       .status = 2,
       .err = "nothing.txt"},
      {.what = "a trace to a full device",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--trace", "/dev/full"},
       .status = 4,
       .err = "trace"},
      {.what = "a screenshot into a folder that does not exist",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--screenshot", "{dir}/no/such/end.png"},
       .status = 4,
       .err = "end.png"},
      {.what = "a text dump into a folder that does not exist",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--dump-text", "{dir}/no/such/end.txt"},
       .status = 4,
       .err = "end.txt"},
      {.what = "an audio capture into a folder that does not exist",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--audio-out", "{dir}/no/such/end.wav"},
       .status = 4,
       .err = "end.wav"},
      {.what = "a screenshot folder that is a file",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--screenshot-dir", "{dir}/shots"},
       .breakIt = [](const fs::path&, const fs::path& dir) { std::ofstream(dir / "shots") << "x"; },
       .status = 4,
       .err = "shots"},
      // --- outputs claimed together: none is made before all can be, none eats an input
      {.what = "a screenshot folder with a name too long for the file system",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--screenshot-dir", "{dir}/" + std::string(300, 's')},
       .status = 4,
       .err = "File name too long",
       .more = [](const Outcome& o) { ExpectNoFile(o.dir / "trace.jsonl"); }},
      {.what = "a screenshot folder inside a symlink loop",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--screenshot-dir", "{dir}/loop/shots"},
       .breakIt = [](const fs::path&, const fs::path& dir) { fs::create_directory_symlink(dir / "loop", dir / "loop"); },
       .status = 4,
       .err = "symbolic links"},
      {.what = "a recording over the key script it plays: the script is kept",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--record", "{dir}/keys.txt"},
       .status = 2,
       .err = "same file",
       .more = [](const Outcome& o) { EXPECT_EQ(Contents(o.dir / "keys.txt"), "n\n<Shift>\n<Shift>\nq\n"); }},
      {.what = "a trace over the key script by another path: the script is kept",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--trace", "{dir}/./keys.txt"},
       .status = 2,
       .err = "--keys",
       .more = [](const Outcome& o) { EXPECT_EQ(Contents(o.dir / "keys.txt"), "n\n<Shift>\n<Shift>\nq\n"); }},
      {.what = "a text dump and an audio capture on one file",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--dump-text", "{dir}/both", "--audio-out", "{dir}/both"},
       .status = 2,
       .err = "same file",
       .more = [](const Outcome& o) { ExpectNoFile(o.dir / "both"); }},
      {.what = "a recording that cannot be opened: no trace or capture is made",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--record", "{dir}/no/such/rec.txt", "--audio-out", "{dir}/a.wav", "--speech-out", "{dir}/s.txt"},
       .status = 4,
       .err = "rec.txt",
       .more =
           [](const Outcome& o) {
             // The trace and the text dump were not named by the case; they are the defaults
             // RunCase adds. They are checked too because one output that cannot be opened must
             // keep the others from being made.
             ExpectNoFile(o.dir / "trace.jsonl");
             ExpectNoFile(o.dir / "a.wav");
             ExpectNoFile(o.dir / "s.txt");
             ExpectNoFile(o.dir / "screen.txt");
           }},
      {.what = "a recording onto a full device is a failed output",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--record", "/dev/full"},
       .status = 4,
       .err = "recording",
       .lastEvent = "exit"},
      {.what = "a trace onto a disk that fills up is removed",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--dump-text", "/dev/null"},
       .status = 4,
       .err = "trace",
       .more = [](const Outcome& o) { ExpectNoFile(o.dir / "trace.jsonl"); },
       .fileSizeLimit = 1024},
      {.what = "an audio capture onto a disk that fills up is removed, the text dump is whole",
       .keys = kSoundToMenuAndQuit,
       .args = {"--trace", "/dev/null", "--audio-out", "{dir}/a.wav"},
       .status = 4,
       .err = "a.wav",
       .more =
           [](const Outcome& o) {
             ExpectNoFile(o.dir / "a.wav");
             // The limit holds for each file separately: the capture outgrows 4096 bytes while the
             // dump of 25 lines fits, so a failed capture must not cost the dump.
             EXPECT_EQ(std::count(o.screen.begin(), o.screen.end(), '\n'), 25);
           },
       .fileSizeLimit = 4096},
      {.what = "a trace into a FIFO that no program reads: refused, not waited on",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--trace", "{dir}/fifo"},
       .breakIt = MakeFifo("fifo"),
       .status = 4,
       .err = "no program reads"},
      {.what = "a text dump into a FIFO that no program reads: refused, not waited on",
       .keys = Then(kToMenu, {"q"}),
       .args = {"--dump-text", "{dir}/fifo"},
       .breakIt = MakeFifo("fifo"),
       .status = 4,
       .err = "no program reads"},
      {.what = "a key script from a FIFO that a program writes is read as it comes",
       .args = {"--keys", "{dir}/fifo"},
       .breakIt =
           [](const fs::path&, const fs::path& dir) {
             // The pipe must exist before this returns, as the run opens it soon afterwards.
             ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
             // The writer waits for the reader to open, then writes in two pieces.
             std::thread([fifo = dir / "fifo"] {
               // Blocks until the program opens the pipe for reading. That is why the writer is a
               // detached thread: breakIt has to return before the run starts, so waiting for the
               // writer here would hang. The thread has its own copy of the path, since `dir` may
               // be gone by then.
               std::FILE* out = std::fopen(fifo.c_str(), "w");
               if (!out) return;
               std::fputs("n\n<Shift>\n", out);
               // Without the flush both pieces would sit in the buffer and arrive together at
               // fclose.
               std::fflush(out);
               // Leaves the pipe empty but still open for a while, which a reader must not take
               // for the end of the script.
               std::this_thread::sleep_for(std::chrono::milliseconds(50));
               std::fputs("<Shift>\nq\n", out);
               std::fclose(out);
             }).detach();
           },
       .status = 0,
       .lastEvent = "exit"},
      {.what = "a key script from a FIFO that no program writes: refused, not waited on",
       .args = {"--keys", "{dir}/fifo"},
       .breakIt = MakeFifo("fifo"),
       .status = 2,
       .err = "no program writes"},
      // --- values of the command line, read strictly
      {.what = "a clock whose hours overflow", .args = {"--clock", "4294967308:00:00"}, .status = 2, .err = "--clock"},
      {.what = "a clock with signs", .args = {"--clock", "+1:+2:+3"}, .status = 2, .err = "--clock"},
      {.what = "a port written as C writes it", .args = {"--sb-port", "0x220"}, .status = 2, .err = "--sb-port"},
      {.what = "a port the BLASTER text cannot carry", .args = {"--sb-port", "1220"}, .status = 2, .err = "--sb-port"},
      {.what = "an empty trace name", .args = {"--trace", ""}, .status = 2, .err = "--trace"},
      {.what = "--type takes one value, a stray word is a bad command line",
       .args = {"--type", "n", "stray", "--type", "x"},
       .status = 2,
       .err = "stray"},
      {.what = "a long key script is typed to its end",
       .keys = ManyKeysAtTheQuestion(100000),
       .status = 0,
       .lastEvent = "exit"},
      {.what = "a sound of more than 32,767 blocks: the block counter overflows",
       .keys = KeysEvery30SecondsFor(22000),
       .breakIt = [](const fs::path& data,
                     const fs::path&) { testing::WriteWave(data / "hah.dat", testing::Pattern(100), 1, 11025, 0x7FFFFFFF); },
       .status = 1,
       .err = "Overflow",
       .trace = false},
      // --- band files that are no regular file: the error trap, at once
      {.what = "a band file that is a FIFO",
       .keys = kToMenu,
       .breakIt = Fifo("menu.gf2"),
       .status = 1,
       .err = "menu.gf2",
       .printed = kStartupMessage,
       .errorEvent = "menu.gf2",
       .lastEvent = "exit"},
      {.what = "a band file that is a folder",
       .keys = kToMenu,
       .breakIt = Folder("vostrel.gf1"),
       .status = 1,
       .err = "vostrel.gf1",
       .printed = kStartupMessage,
       .errorEvent = "vostrel.gf1"},
      {.what = "a band file that is a device",
       .keys = kToMenu,
       .breakIt = [](const fs::path& data,
                     const fs::path&) { fs::remove(data / "gmwk.gf1"), fs::create_symlink("/dev/zero", data / "gmwk.gf1"); },
       .status = 1,
       .err = "gmwk.gf1",
       .printed = kStartupMessage,
       .errorEvent = "gmwk.gf1"},
      {.what = "a sound file that is a FIFO",
       .keys = {"y"},
       .breakIt = Fifo("hah.dat"),
       .status = 1,
       .err = "hah.dat",
       .printed = kStartupMessage,
       .errorEvent = "hah.dat"},
      // --- broken band files
      {.what = "a missing band: the first menu band is drawn, then the error trap",
       .keys = kToMenu,
       .breakIt = Gone("menu.gf2"),
       .status = 1,
       .err = "menu.gf2",
       .printed = kStartupMessage,
       .errorEvent = "menu.gf2",
       .more =
           [](const Outcome& o) {
             // The load event of menu.gf1 shows that the run got through the first band before
             // menu.gf2 stopped it, rather than failing ahead of both.
             bool loaded = false;
             for (const json& e : o.trace) loaded = loaded || (e["ev"] == "load" && e["file"] == "menu.gf1");
             EXPECT_TRUE(loaded);
           }},
      {.what = "a band that ends inside its header",
       .keys = kToMenu,
       .breakIt = Replacing("vostrel.gf1", {0xFD, 0, 0}),
       .status = 1,
       .printed = kStartupMessage,
       .errorEvent = "vostrel.gf1"},
      {.what = "a band that ends before its image",
       .keys = kToMenu,
       .breakIt = [](const fs::path& data,
                     const fs::path&) { auto b = Band(640, 160); b.resize(b.size() / 2); WriteBytes(data / "vostrel.gf2", b); },
       .status = 1,
       .printed = kStartupMessage,
       .errorEvent = "vostrel.gf2"},
      {.what = "a third band 160 rows high ends past the screen",
       .keys = kToMenu,
       .breakIt = Replacing("gmwk.gf3", Band(640, 160)),
       .status = 1,
       .printed = kStartupMessage,
       .errorEvent = "does not lie wholly on the screen"},
      {.what = "a band longer than the picture buffer",
       .keys = kToMenu,
       .breakIt = Replacing("vostrel.gf1", BandClaiming(60000, 640, 187)),
       .status = 1,
       .printed = kStartupMessage,
       .errorEvent = "picture buffer"},
      {.what = "a band wider than the screen",
       .keys = kToMenu,
       .breakIt = Replacing("vostrel.gf1", BandClaiming(4 + 4 * 81 * 10, 648, 10)),
       .status = 1,
       .printed = kStartupMessage,
       .errorEvent = "648 pixels wide"},
      {.what = "any marker, segment and offset, and bytes after the image, load and draw",
       .keys = Then(kToMenu, {"q"}),
       .breakIt =
           [](const fs::path& data, const fs::path&) {
             auto b = Band(640, 161);
             // Overwrites the five bytes before the length: the marker, then 0x1234 and 0x5678
             // with the low byte first. The length in bytes 5 and 6 is left alone, so the image is
             // still found whole.
             b[0] = 0x00, b[1] = 0x34, b[2] = 0x12, b[3] = 0x78, b[4] = 0x56;
             b.insert(b.end(), {1, 2, 3, 4, 5});
             WriteBytes(data / "menu.gf1", b);
           },
       .status = 0,
       .lastEvent = "exit"},
      // --- broken wave files: the player's message, a key, the end
      {.what = "a missing sound is created empty and is a bad wave file",
       .keys = {"y", "x"},
       .breakIt = Gone("hah.dat"),
       .status = 0,
       .printed = "Bad Wave File Format",
       .lastEvent = "exit",
       .more = [](const Outcome& o) { EXPECT_EQ(fs::file_size(o.dir / "data" / "hah.dat"), 0u); }},
      {.what = "a sound shorter than its header",
       .keys = {"y", "x"},
       .breakIt = Replacing("hah.dat", {'R', 'I', 'F', 'F', 1, 2}),
       .status = 0,
       .printed = "Bad Wave File Format"},
      {.what = "16 bits a sample",
       .keys = {"y", "x"},
       .breakIt = Replacing("hah.dat", Wave(16)),
       .status = 0,
       .printed = "Bad Wave File Format"},
      {.what = "another chunk between fmt and data",
       .keys = {"y", "x"},
       .breakIt = Replacing("hah.dat", Wave(8, Chunk("LIST", {'I', 'N', 'F', 'O'}))),
       .status = 0,
       .printed = "Bad Wave File Format"},
      {.what = "a fact chunk whose length is not 4",
       .keys = {"y", "x"},
       .breakIt = Replacing("hah.dat", Wave(8, Chunk("fact", {1, 0, 0, 0, 2, 0, 0, 0}))),
       .status = 0,
       .printed = "Bad Wave File Format"},
      {.what = "a sound that can neither be opened nor created: the error trap",
       .keys = {"y"},
       .breakIt = Folder("hah.dat"),
       .status = 1,
       .err = "hah.dat",
       .printed = kStartupMessage,
       .errorEvent = "hah.dat"},
      {.what = "a data length of 0 plays nothing and the intro goes on",
       .keys = kSoundToMenuAndQuit,
       .breakIt = Replacing("hah.dat", Wave(8, {}, 0)),
       .status = 0,
       .lastEvent = "exit"},
      {.what = "a negative data length plays nothing and the intro goes on",
       .keys = kSoundToMenuAndQuit,
       .breakIt = Replacing("hah.dat", Wave(8, {}, -7)),
       .status = 0,
       .lastEvent = "exit"},
      {.what = "bytes promised beyond the end play as zeros",
       .keys = {"y", "a", "b", "c", "d", "eq"},
       .breakIt = Replacing("hah.dat", Wave(8, {}, 20000)),
       .status = 0,
       .lastEvent = "exit"},
      // --- BLASTER texts
      {.what = "BLASTER not set: the emulated card's setting", .keys = kSoundToMenuAndQuit, .status = 0, .lastEvent = "exit"},
      {.what = "BLASTER in small letters",
       .keys = kSoundToMenuAndQuit,
       .blaster = "a220 i5 d1 h5 p330 t6",
       .status = 0,
       .lastEvent = "exit"},
      {.what = "BLASTER empty",
       .keys = {"y", "x"},
       .blaster = "",
       .status = 0,
       .printed = "No BLASTER Environment Variable Set!",
       .lastEvent = "exit"},
      {.what = "a blank after the A", .keys = {"y", "x"}, .blaster = "A 220 D1", .status = 0, .printed = "No BLASTER Environment Variable Set!"},
      {.what = "no A: the first three characters", .keys = {"y", "x"}, .blaster = "I5 D1", .status = 0, .printed = "No BLASTER Environment Variable Set!"},
      {.what = "port CB", .keys = {"y", "x"}, .blaster = "ACB D1", .status = 0, .printed = "No Port Base Address Given!"},
      {.what = "port -1", .keys = {"y", "x"}, .blaster = "A-1 D1", .status = 0, .printed = "No Port Base Address Given!"},
      {.what = "channel 8", .keys = {"y", "x"}, .blaster = "A220 D8", .status = 0, .printed = "Bad DMA Channel specified!"},
      {.what = "channel -1", .keys = {"y", "x"}, .blaster = "A220 D-1", .status = 0, .printed = "Bad DMA Channel specified!"},
      {.what = "port -2", .keys = {"y", "x"}, .blaster = "A-2 D1", .status = 0, .printed = "Bad DMA Channel specified!"},
      {.what = "port D1 where no card sits",
       .keys = {"y", "x"},
       .blaster = "D1 I5",
       .status = 0,
       .printed = "SoundBlaster Card Would Not Reset!"},
      {.what = "no card at all",
       .keys = {"y", "x"},
       .args = {"--no-sound-card"},
       .status = 0,
       .printed = "SoundBlaster Card Would Not Reset!"},
      {.what = "a channel too large for a double: the overflow failure",
       .keys = {"y"},
       .blaster = "A220 D1E999",
       .status = 1,
       .err = "Overflow",
       .printed = kStartupMessage,
       .errorEvent = "Overflow"},
      {.what = "a channel the card is not on: no end of transfer",
       .keys = {"y"},
       .blaster = "A220 D3",
       .status = 1,
       .err = "DMA channel 3",
       .printed = kStartupMessage,
       .errorEvent = "DMA channel 3"},
  };
  for (const Case& c : cases) {
    // The checks below are shared by the whole table, so a failure's line number does not tell
    // which case it was. This adds the case's text to each message.
    SCOPED_TRACE(c.what);
    // A new folder for each case, declared before the Outcome, so that files from one run are not
    // found by the next and `o.dir` stays good to the end of the loop body.
    testing::TempFolder folder;
    Outcome o = RunCase(c, folder);
    // The checks here are EXPECT and not ASSERT, because an ASSERT would leave the test and skip
    // the remaining cases.
    EXPECT_EQ(o.status, c.status);
    // The error trap always says on standard error what failed, as the trace does.
    const std::string err = c.err.empty() && c.status == 1 ? c.errorEvent : c.err;
    // `err` falls back on errorEvent for status 1. The band that ends inside its header gives no
    // err but errorEvent "vostrel.gf1", so that name must be on standard error too.
    if (err.empty()) {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_NE(o.err.find(err), std::string::npos) << o.err;
      // One line, naming what went wrong (a bad command line may add how to get help).
      if (c.status != 2) {
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
      }
    }
    if (!c.printed.empty()) {
      EXPECT_NE(o.Printed().find(c.printed), std::string::npos) << o.Printed();
    }
    const json* error = o.Last("error");
    if (c.errorEvent.empty()) {
      // The text after << is evaluated only when the check fails, which is when `error` is not
      // null, so the dereference is sound.
      EXPECT_EQ(error, nullptr) << error->dump();
    } else {
      EXPECT_NE(error, nullptr);
      // EXPECT_NE does not leave the loop, so a missing event must be caught here before the
      // message is read.
      if (error) {
        EXPECT_NE(error->at("message").get<std::string>().find(c.errorEvent), std::string::npos) << *error;
      }
    }
    if (!c.lastEvent.empty() && !o.trace.empty()) {
      EXPECT_EQ(o.trace.back()["ev"], c.lastEvent);
    }
    if (c.more) c.more(o);
  }
}

}  // namespace
}  // namespace gloam
