// Ziz Uvez Eviz: cut 1, 2 or 3 pieces off the victim; whoever takes the last piece
// wins.
#include <string>

#include "games/game_frame.h"
#include "games/games.h"
#include "console/program.h"
#include "sound/speaker_sweep.h"
#include "sound/wave_player.h"

namespace gloam {

namespace {

// The pieces a key cuts, or 0 for a key that does nothing. Lowercase only.
float CutFor(const std::string& key) {
  if (key == "a") return 1;
  if (key == "b") return 2;
  if (key == "c") return 3;
  return 0;
}

void PrintFleshLeft(Console& console) {
  console.MoveCursor(15, 10);
  console.SetForeground(10);
  console.PrintText("Flesh left:", Ending::Stay);
}

}  // namespace

void LastLimb(Program& program) {
  const GameFrameSettings& settings = FrameSettings(Game::LastLimb);
  Console& console = program.console;

  PlayerNames names = EnterPlayerNames(program, settings);
  float fleshLeft = names.extraNumber;
  // Never set before the first turn, so that turn is player 2's.
  float turnCounter = settings.turnCounterStart;
  PictureBuffer picture = OpenGameScreen(program, settings);

  for (;;) {
    PlayTurnSound(program, settings);
    ClearTurnLine(program);
    turnCounter += 1;
    ShowTurnLine(program, turnCounter, names);

    console.MoveCursor(9, 1);
    console.SetForeground(12);
    console.PrintText("Selection:", Ending::EndLine);
    console.MoveCursor(10, 1);
    console.SetForeground(2);
    console.PrintText("A) 1 piece", Ending::EndLine);
    console.MoveCursor(11, 1);
    console.SetForeground(3);
    console.PrintText("B) 2 pieces", Ending::EndLine);
    console.MoveCursor(12, 1);
    console.SetForeground(5);
    console.PrintText("C) 3 pieces", Ending::EndLine);

    PrintFleshLeft(console);
    console.PrintNumber(fleshLeft, Ending::EndLine);

    float cut = 0;
    for (;;) {
      const std::string key = console.PollKey();
      if (key.size() == 1 && key[0] == static_cast<char>(kEscape)) {
        LeaveGame(program, std::move(picture), std::move(names));
        return;
      }
      cut = CutFor(key);
      if (cut != 0) break;
    }

    // Single precision: from 2^25 on a cut of 1 changes nothing, from 2^26 on no cut.
    fleshLeft = fleshLeft - cut;
    if (fleshLeft < 1) break;
  }

  const int winner = CurrentPlayer(turnCounter);
  if (program.soundFlag != 1) SpeakerSweep(program, settings.sweepStartHz, settings.sweepEndHz);
  // Whatever is really left, the line says 0.
  PrintFleshLeft(console);
  console.PrintNumber(int16_t{0}, Ending::EndLine);
  console.MoveCursor(14, 3);
  console.SetForeground(PlayerColour(winner));
  console.PrintText(PlayerName(names, winner), Ending::Stay);
  console.PrintText(" has won! He took the last piece! (Better wash your hands now:)",
                    Ending::EndLine);
  if (program.soundFlag == 1) PlayWave(program, "worse.dat");
  console.WaitForKey();
  LeaveGame(program, std::move(picture), std::move(names));
}

}  // namespace gloam
