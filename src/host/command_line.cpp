/*
 * Reads argv into a CommandLine with CLI11, then checks what the library cannot. ParseCommandLine
 * ties options to fields of one CommandLine, parses, and afterwards converts the clock and port
 * texts, settles the speech flags and hands the online options to ReadOnlineOptions. Any mistake
 * ends in one line on standard error, status 2 and no CommandLine. ParseCardPort and
 * ParseClockValue write their result only when they return true, so a refused text leaves the
 * caller's value as it was.
 */
#include "host/command_line.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "host/data_folder.h"
#include "host/online_options.h"
#include "machine/key_script.h"

namespace gloam {

namespace {

// What --help says after the flags: what the window adds, the sound card's
// variable, the exit statuses and where the data would be found now.
std::string HelpFooter(const CommandLine& cl) {
  // The last line comes from a real search for the data folder, with --data as parsed so far, so
  // the help text depends on where and how the program is started.
  return "Keys of the window:\n"
         "  Alt+Enter, F11       full screen on and off (never reach the game)\n"
         "  Ctrl+F5, F12         save the screen as a PNG in $XDG_PICTURES_DIR/Gloamwick\n"
         "                       (never reach the game either)\n"
         "  closing the window   ends the program, as Q at the menu does\n"
         "  every other key is the game's own; Escape cuts a sound short\n"
         "\n"
         "Environment:\n"
         "  BLASTER              the sound card's setting, as on the old machine, such as\n"
         "                       \"A220 I5 D1 T3\"; when it is not set at all, the program\n"
         "                       sees the emulated card's (--sb-port, --sb-dma)\n"
         "  GLOAMWICK_DATA       the data folder, when --data is not given\n"
         "\n"
         "Exit status:\n"
         "  0  the program ended itself\n"
         "  1  it ended through the error trap (standard error names the failure),\n"
         "     or no window could be opened\n"
         "  2  a bad command line (a value that is empty or cannot be read, an output on\n"
         "     the same file as the key script or as another output) or an unreadable\n"
         "     key script\n"
         "  3  a headless run stopped: its key script had no key left\n"
         "  4  the trace, a screenshot, the text dump, the audio capture or the recording\n"
         "     could not be written (standard error names it); none is made before all\n"
         "     of them can be\n"
         "  5  playing together: the relay cannot be reached, or no room has the code\n"
         "\n"
         "The data folder is the first of: --data, GLOAMWICK_DATA, the current folder,\n"
         "the data folder beside the program, $XDG_DATA_HOME/gloamwick and\n"
         "$XDG_DATA_DIRS, the install prefix, the source tree (see HELPME).\n" +
         DescribeDataFolder(FindDataFolder(cl.data));
}

// Every value names something: an empty one is a mistake, never "not given".
const CLI::Validator kNotEmpty(
    [](std::string& value) { return value.empty() ? std::string("an empty value names nothing") : std::string(); },
    "", "not empty");

// The digit's value, 0 to 15, or -1 for any other character; both 'c' and 'C' give 12.
int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

// Reads bare hexadecimal digits, with no 0x and no sign. "220" goes through 2, 34 and 544, which
// is 0x220. Three digits give at most 4,095, so neither the sum nor the cast to 16 bits can
// overflow.
bool ParseCardPort(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (char ch : text) {
    int digit = HexDigit(ch);
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  // Short texts pass the length test but fail here: "FF" is 255, one below the lowest port.
  if (value < kLowestCardPort || value > kHighestCardPort || value == 0xCB) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

bool ParseClockValue(const std::string& text, double& seconds) {
  // The text is pasted into a script line below, so a blank or line break inside it could change
  // what the script parser sees. Refusing them first keeps the value a single word.
  if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos) return false;
  std::string error;
  std::optional<ScriptStep> step = ParseScriptLine("@clock " + text, error);
  // A line that parses is not enough: the step must be one that sets the starting clock, since
  // only then is atSeconds read as the time of day.
  if (!step || step->aim != ScriptStep::Aim::StartClock) return false;
  seconds = step->atSeconds;
  return true;
}

std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv, int& status) {
  CommandLine cl;
  CLI::App app{"Gloamwick: four two-player party games of cheerful horror for one keyboard", "gloamwick"};
  app.set_version_flag("--version", GLOAM_VERSION, "Print the name and version of the program and exit");
  app.add_flag("--headless", cl.headless, "No window, no audio device, no real time: a virtual clock");
  // Both stay text through the parse and are converted after it. A plain number option would take
  // 220 as decimal, while the port is written in hexadecimal.
  std::string clockText, portText;
  app.add_option("--data", cl.data, "The folder of the picture and sound files")->type_name("DIR");
  app.add_option("--keys", cl.keys, "A key script to type")->type_name("FILE");
  // Exactly one step each time, so a stray word after it is an error, not a step.
  app.add_option("--type", cl.type, "One more key script step (may be given many times)")
      ->type_name("STEP")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
  app.add_option("--trace", cl.trace, "Write the trace (JSON Lines) to FILE, or - for standard output")
      ->type_name("FILE");
  app.add_option("--screenshot-dir", cl.screenshotDir, "A PNG of the screen at every wait for a key")
      ->type_name("DIR");
  app.add_option("--screenshot", cl.screenshot, "A PNG of the screen at the end of the run")->type_name("FILE.png");
  app.add_option("--dump-text", cl.dumpText, "The text grid of the screen at the end of the run")->type_name("FILE");
  app.add_option("--audio-out", cl.audioOut, "Everything sounded, as a 16-bit 44,100 Hz WAV file")
      ->type_name("FILE.wav");
  CLI::Option* clock =
      app.add_option("--clock", clockText, "Time of day at which the virtual clock starts (default 12:00:00)")
          ->type_name("HH:MM:SS");
  app.add_option("--record", cl.record, "Write every key the program takes to FILE, as a key script")
      ->type_name("FILE");
  app.add_option("--speech-out", cl.speechOut, "Write what a screen reader would say to FILE, one phrase a line")
      ->type_name("FILE");
  // Two separate flags, so that giving both can be told from giving neither.
  bool speakOn = false, speakOff = false;
  app.add_flag("--speak", speakOn,
               "The window says what the game shows and waits for, through Speech Dispatcher");
  app.add_flag("--no-speak", speakOff, "The window does not speak, whatever its settings say");
  CLI::Option* port = app.add_option("--sb-port", portText, "Port of the emulated sound card, hexadecimal, 100 to FFF (default 220)")
      ->type_name("HEX");
  app.add_option("--sb-dma", cl.sbDma, "DMA channel of the emulated sound card, 0 to 7 (default 1)")
      ->type_name("N")
      ->check(CLI::Range(0, 7).description(""));
  app.add_flag("--no-sound-card", cl.noSoundCard, "A machine without a sound card");
  // The value is optional, so a bare --host leaves hostRelay empty, just as no --host does. The
  // option's count, read after the parse, tells the two apart.
  CLI::Option* host = app.add_option("--host", cl.hostRelay,
                                     "Play together: open a room on RELAY (HOST[:PORT], over TLS at port 443 or "
                                     "as wss://HOST[:PORT]), or on a relay inside this program when none is "
                                     "named; prints room: CODE")
                          ->type_name("[RELAY]")
                          ->expected(0, 1);
  app.add_option("--join", cl.join, "Play together: take the second player's seat in a room (watch if taken)")
      ->type_name("CODE[@RELAY]");
  app.add_option("--watch", cl.watch, "Play together: watch a room's visit")->type_name("CODE[@RELAY]");
  CLI::Option* listen =
      app.add_option("--listen", cl.listen,
                     "Where the relay inside --host listens (default 127.0.0.1:7717; 0.0.0.0:7717 for the network)")
          ->type_name("ADDRESS[:PORT]");
  // The file's existence is checked during the parse, so a wrong path ends with status 2 before
  // any relay is contacted.
  app.add_option("--ca-file", cl.caFile,
                 "Play together: trust the certificates in FILE (PEM) at a relay reached over TLS, in place of "
                 "the system's")
      ->check(CLI::ExistingFile)
      ->type_name("FILE");
  // Passed as a function, so the data folder is searched when the help text is built and not at
  // each start. It holds a reference to cl, which lives as long as app does.
  app.footer([&cl] { return HelpFooter(cl); });
  // Runs after the last add_option, because it sees only options that already exist; one added
  // below it would accept an empty value. Flags and --host need no value, so their minimum is 0
  // and they are passed over.
  for (CLI::Option* option : app.get_options()) {
    if (option->get_expected_min() > 0) option->check(kNotEmpty);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as exceptions too, with exit code 0. Here app.exit prints
    // their text and returns the status.
    if (e.get_exit_code() == 0) {  // --help and --version
      status = app.exit(e);
      return std::nullopt;
    }
    std::cerr << "gloamwick: " << e.what() << " (see --help)\n";
    status = 2;
    return std::nullopt;
  }
  // Returns nullopt, so each check below can refuse in a single return statement, with the message
  // printed and the status set.
  auto refuse = [&status](const std::string& message) {
    std::cerr << "gloamwick: " << message << "\n";
    status = 2;
    return std::nullopt;
  };
  if (clock->count() > 0) {
    double seconds = 0;
    if (!ParseClockValue(clockText, seconds)) return refuse("--clock wants HH:MM:SS, not " + clockText);
    cl.clock = seconds;
  }
  // The count is tested first, so without --sb-port the parser is not called and sbPort keeps its
  // default, 0x220.
  if (port->count() > 0 && !ParseCardPort(portText, cl.sbPort)) {
    return refuse("--sb-port wants a hexadecimal port from 100 to FFF (not CB), such as 220, not " + portText);
  }
  if (speakOn && speakOff) return refuse("--speak and --no-speak ask for two things at once");
  // With exactly one flag given, speakOn is the answer: true for --speak, false for --no-speak.
  // With neither, cl.speak stays empty.
  if (speakOn || speakOff) cl.speak = speakOn;
  // Must come before ReadOnlineOptions, which reads cl.host to count the ways of playing and to
  // judge --listen.
  cl.host = host->count() > 0;
  if (std::string problem = ReadOnlineOptions(cl, listen->count() > 0); !problem.empty()) return refuse(problem);
  return cl;
}

}  // namespace gloam
