/*
 * Keeps one row of constants per game and runs the steps a game wraps around its own rules. A game
 * looks up its row, takes the names, opens its picture, then in its loop plays the turn sound,
 * blanks row 1 and writes whose turn it is. At the end it hands the picture and the names over for
 * release. The steps keep no state of their own: the turn counter and the names belong to the
 * game, and the program's sound flag picks what is heard.
 */
#include "games/game_frame.h"

#include <string>
#include <utility>

#include "console/program.h"
#include "sound/speaker_sweep.h"
#include "sound/wave_player.h"

namespace gloam {

namespace {

// Indexed by Game.
constexpr GameFrameSettings kGameFrameSettings[] = {
    {
        .titleLine = "Vevad Ere Dez",
        .extraInputPrompt = "",
        .verseLines = {"The one who loses, loses life!!",
                       "Only one will prevail!! BWAHAHAHAHAHAHAHAH!!! "},
        .verseLineCount = 2,
        .palette = GamePalette::A,
        .pictureSet = "crypt",
        .turnCounterStart = -1,
        .turnWaveFile = "rumble.dat",
        .sweepStartHz = 300,
        .sweepEndHz = 340,
    },
    {
        .titleLine = "Zaroz Avova",
        .extraInputPrompt = "",
        .verseLines = {"Run run, you can't hide", "Find the room and save your pride",
                       "Save your pride and save your life",
                       "Times seventh and eight, death won't be late!"},
        .verseLineCount = 4,
        .palette = GamePalette::A,
        .pictureSet = "guess",
        .turnCounterStart = -1,
        .turnWaveFile = "scream.dat",
        .sweepStartHz = 200,
        .sweepEndHz = 160,
    },
    {
        .titleLine = "Ziz Uvez Eviz",
        .extraInputPrompt = "Enter size of victim:",
        .verseLines = {"Sharpen your knife, spare not even wife!",
                       "Anemic or not, last piece brings you lot",
                       "Battle is fought, loser is slot!"},
        .verseLineCount = 3,
        .palette = GamePalette::B,
        .pictureSet = "limb",
        // Never set: the first turn is player 2's.
        .turnCounterStart = 0,
        .turnWaveFile = "butch.dat",
        .sweepStartHz = 300,
        .sweepEndHz = 250,
    },
    {
        .titleLine = "Russian Roulette",
        .extraInputPrompt = "",
        .verseLines = {"Can you take your own life", "Gun pierces through your mind",
                       "Creating vertex and breaking spine", "5 or 1, what shall it be???"},
        .verseLineCount = 4,
        .palette = GamePalette::B,
        .pictureSet = "roulette",
        .turnCounterStart = -1,
        .turnWaveFile = "empty.dat",
        .sweepStartHz = 200,
        .sweepEndHz = 160,
    },
};

const std::string kBlankRow(80, ' ');

}  // namespace

// The enumerator's value is the index and is not checked, so the rows must stay in the order of
// the enum. The table is static, so a game may keep the reference for its whole run.
const GameFrameSettings& FrameSettings(Game game) {
  return kGameFrameSettings[static_cast<int>(game)];
}

// Games add 1 before they ask. A start of -1 gives 0 on the first turn, so player 1 begins and 1
// brings player 2; a start of 0 gives 1 first, so player 2 begins.
int CurrentPlayer(float turnCounter) {
  return Remainder32(RoundToInt32(turnCounter), 2) == 0 ? 1 : 2;
}

PlayerNames EnterPlayerNames(Program& program, const GameFrameSettings& settings,
                             const std::function<void()>& startingValues) {
  Console& console = program.console;
  PlayerNames names;
  console.ClearScreen();
  // Calling an empty std::function throws, so a game that passes no callback must be caught here.
  if (startingValues) startingValues();
  console.SelectScreen(ScreenMode::Text);
  console.PrintText(settings.titleLine, Ending::EndLine);
  console.PrintText("Enter name, player 1:", Ending::EndLine);
  names.name1 = console.PromptText("");
  console.PrintText("Enter name, player 2:", Ending::EndLine);
  names.name2 = console.PromptText("");
  // Without a prompt nothing is asked and extraNumber keeps its 0.
  if (!settings.extraInputPrompt.empty()) {
    console.PrintText(settings.extraInputPrompt, Ending::EndLine);
    names.extraNumber = console.PromptNumber("");
  }
  // The array has four slots in every row; stopping at the count keeps the unused ones from
  // printing as empty lines.
  for (int i = 0; i < settings.verseLineCount; ++i) {
    console.PrintText(settings.verseLines[i], Ending::EndLine);
  }
  // The key stays in the buffer: it is the first key the game reads.
  console.WaitForKey();
  return names;
}

PictureBuffer OpenGameScreen(Program& program, const GameFrameSettings& settings) {
  Console& console = program.console;
  console.ClearScreen();
  PictureBuffer picture;
  console.SelectScreen(ScreenMode::Graphics);
  // Set before the picture is drawn, so the drawing starts under this game's palette.
  SetGamePalette(console, settings.palette);
  ShowPicture(console, std::string(settings.pictureSet), picture);
  return picture;
}

void PlayTurnSound(Program& program, const GameFrameSettings& settings) {
  auto sweep = [&] {
    if (program.soundFlag != 1) SpeakerSweep(program, settings.sweepStartHz, settings.sweepEndHz);
  };
  auto wave = [&] {
    if (program.soundFlag == 1) PlayWave(program, std::string(settings.turnWaveFile));
  };
  // The flag is 0 or 1, so exactly one of the two sounds: which the game asks first
  // (Zaroz Avova looks for the speaker before the card) changes nothing.
  wave();
  sweep();
}

// Needed before each new name: "Al" written over "Roderick" would otherwise leave "Alderick" on
// the row.
void ClearTurnLine(Program& program) {
  program.console.MoveCursor(1, 1);
  program.console.PrintText(kBlankRow, Ending::EndLine);
}

void ShowTurnLine(Program& program, float turnCounter, const PlayerNames& names) {
  Console& console = program.console;
  console.MoveCursor(1, 1);
  const int player = CurrentPlayer(turnCounter);
  console.SetForeground(PlayerColour(player));
  // Two items: a name too long for the rest of row 1 starts on row 2.
  console.PrintText("Current Player:", Ending::Stay);
  console.PrintText(PlayerName(names, player), Ending::EndLine);
}

// The rvalue references move nothing by themselves; the two inner blocks do, and each local dies
// at its closing brace, the picture before the names. The caller's variables are left moved-from,
// so a game returns straight after this call.
void LeaveGame(Program& program, PictureBuffer&& picture, PlayerNames&& names) {
  program.console.ClearScreen();
  { PictureBuffer released = std::move(picture); }
  { PlayerNames released = std::move(names); }
}

}  // namespace gloam
