// Zaroz Avova: find the secret room from 1 to 100, four tries each, told after every
// wrong guess whether the room is smaller or bigger.
#include <array>
#include <string>

#include "games/game_frame.h"
#include "games/games.h"
#include "console/program.h"
#include "sound/wave_player.h"

namespace gloam {

namespace {
constexpr float kTriesPerPlayer = 4;
constexpr float kRooms = 100;
// The question is 24 characters long, so these 34 blanks also cover the 10 columns after it, where
// the last answer stood.
const std::string kPromptWipe(34, ' ');
constexpr std::string_view kDeathLine = " is dead! He couldn't make it to the right room!";
}  // namespace

// Each pass of the loop plays the turn sound, then either reports a player who has run out of
// tries or plays one turn. Player 1 misses for the fourth time at counter 6; the next pass
// announces his death, and the one after gives player 2 his fourth guess at counter 7. If that
// misses too, the following pass ends the game.
void GuessWhere(Program& program) {
  const GameFrameSettings& settings = FrameSettings(Game::GuessWhere);
  Console& console = program.console;
  float roomNumber = 0;
  // Index 0 is player 1, index 1 player 2.
  std::array<float, 2> triesLeft{};
  std::array<float, 2> triesUsed{};
  float guess = 0;

  PlayerNames names = EnterPlayerNames(program, settings, [&] {
    // Seeding must come before the draw below, or the room would not depend on the time of day.
    console.SeedRandom(console.TimeOfDay());
    triesLeft = {kTriesPerPlayer, kTriesPerPlayer};
    // Scales a draw from 0 up to but not including 1 to a whole room: 0.5 gives 50 + 1 = 51, and
    // 0.999 gives 99 + 1 = 100.
    roomNumber = Floor(console.NextRandom() * kRooms) + 1;
  });
  float turnCounter = settings.turnCounterStart;
  PictureBuffer picture = OpenGameScreen(program, settings);

  for (;;) {
    PlayTurnSound(program, settings);

    if (triesLeft[0] == 0) {
      // Announced once: -1 keeps it from coming back, and player 1 gets no more turns.
      console.MoveCursor(12, 1);
      console.SetForeground(kPlayer1Colour);
      triesLeft[0] = triesLeft[0] - 1;
      console.PrintText(names.name1, Ending::Stay);
      console.PrintText(kDeathLine, Ending::EndLine);
      if (program.soundFlag == 1) PlayWave(program, "hah.dat");
      // The counter has not moved, so the turn still goes to player 2.
      continue;
    }
    // Player 1 guesses first and so runs out first; when this holds, nobody is left to play and
    // the room can be told.
    if (triesLeft[1] == 0) {
      console.MoveCursor(12, 1);
      console.SetForeground(kPlayer2Colour);
      console.PrintText(names.name2, Ending::Stay);
      console.PrintText(kDeathLine, Ending::EndLine);
      if (program.soundFlag == 1) PlayWave(program, "worse.dat");
      console.MoveCursor(13, 1);
      console.SetForeground(13);
      console.PrintText("The right room was ", Ending::Stay);
      console.PrintNumber(roomNumber, Ending::Stay);
      console.PrintText("!!!", Ending::EndLine);
      console.WaitForKey();
      LeaveGame(program, std::move(picture), std::move(names));
      return;
    }

    ClearTurnLine(program);
    turnCounter += 1;
    ShowTurnLine(program, turnCounter, names);
    const int player = CurrentPlayer(turnCounter);
    const int p = player - 1;

    console.MoveCursor(2, 1);
    console.SetForeground(PlayerColour(player));
    console.PrintText("Tries left:", Ending::Stay);
    console.PrintNumber(triesLeft[p], Ending::EndLine);

    console.MoveCursor(10, 1);
    console.PrintText(kPromptWipe, Ending::EndLine);
    // Printing the blanks ended the line, so the cursor has to come back for the question.
    console.MoveCursor(10, 1);
    console.SetForeground(12);
    guess = console.PromptNumber("Which room do you choose");

    // Zero leaves the game at once. It can't be mistaken for a right answer, as rooms start at 1.
    if (guess == 0) {
      LeaveGame(program, std::move(picture), std::move(names));
      return;
    }
    if (guess == roomNumber) {
      console.MoveCursor(12, 1);
      console.SetForeground(PlayerColour(player));
      // The winning guess counts too, and the increment at the loop's end is not reached from
      // here: two misses and a hit give 3.
      triesUsed[p] += 1;
      console.PrintText(PlayerName(names, player), Ending::Stay);
      console.PrintText(" has won! He found the right room in", Ending::Stay);
      console.PrintNumber(triesUsed[p], Ending::Stay);
      console.PrintText("tries!", Ending::EndLine);
      console.WaitForKey();
      LeaveGame(program, std::move(picture), std::move(names));
      return;
    }
    console.MoveCursor(11, 1);
    console.SetForeground(2);
    // Equality was handled above, so the second text means the guess was too low. With room 51, a
    // guess of 80 says smaller and 20 says bigger.
    console.PrintText(guess > roomNumber ? "No! Smaller room nmb." : "No!  Bigger room nmb.",
                      Ending::EndLine);
    triesLeft[p] -= 1;
    triesUsed[p] += 1;
  }
}

}  // namespace gloam
