// Russian Roulette: the other player hides the bullet in one of six chambers, the
// player on turn stops the spinning chamber counter with the space bar.
#include <string>

#include "games/game_frame.h"
#include "games/games.h"
#include "console/program.h"
#include "sound/wave_player.h"

namespace gloam {

namespace {
constexpr float kChambers = 6;
}  // namespace

void RussianRoulette(Program& program) {
  const GameFrameSettings& settings = FrameSettings(Game::RussianRoulette);
  Console& console = program.console;
  float bulletChamber = 0;
  float spinNumber = 0;
  std::string lastKey;

  PlayerNames names = EnterPlayerNames(
      program, settings, [&] { console.SeedRandom(console.TimeOfDay()); });
  float turnCounter = settings.turnCounterStart;
  PictureBuffer picture = OpenGameScreen(program, settings);

  for (;;) {
    PlayTurnSound(program, settings);
    ClearTurnLine(program);
    turnCounter += 1;
    ShowTurnLine(program, turnCounter, names);
    const int player = CurrentPlayer(turnCounter);
    const int other = player == 1 ? 2 : 1;

    // Asked at every turn, however good the last answer was; a fraction in range is
    // taken and simply never hit.
    do {
      console.MoveCursor(2, 1);
      console.SetForeground(PlayerColour(other));
      console.PrintText("Place bullet where,", Ending::Stay);
      console.PrintText(PlayerName(names, other), Ending::Stay);
      console.PrintText("?", Ending::EndLine);
      bulletChamber = console.PromptNumber("");
    } while (bulletChamber > kChambers || bulletChamber < 1);

    // As fast as the loop goes: draw, show, one poll.
    for (;;) {
      spinNumber = Floor(console.NextRandom() * kChambers) + 1;
      console.MoveCursor(10, 10);
      console.SetForeground(2);
      console.PrintText("Spin bar:", Ending::Stay);
      console.PrintNumber(spinNumber, Ending::EndLine);
      lastKey = console.PollKey();
      if (lastKey == " ") break;
      if (lastKey.size() == 1 && lastKey[0] == static_cast<char>(kEscape)) {
        LeaveGame(program, std::move(picture), std::move(names));
        return;
      }
    }

    if (spinNumber == bulletChamber) {
      console.MoveCursor(12, 1);
      console.SetForeground(PlayerColour(player));
      console.PrintText(PlayerName(names, player), Ending::Stay);
      console.PrintText(" is dead! Brains are splattered all over the room!", Ending::EndLine);
      if (program.soundFlag == 1) PlayWave(program, "bang.dat");
      if (program.soundFlag == 1) PlayWave(program, "hah.dat");
      console.WaitForKey();
      LeaveGame(program, std::move(picture), std::move(names));
      return;
    }
  }
}

}  // namespace gloam
