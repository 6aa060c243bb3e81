// The frame all four two-player games run in: the name screen, the game's picture,
// the turn sound, the status line on row 1 and the way back to the menu. The games
// differ only in the constants of GameFrameSettings and in what they do between the
// frame's operations.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "console/pictures.h"

namespace gloam {

struct Program;

enum class Game { CryptTacToe, GuessWhere, LastLimb, RussianRoulette };

struct GameFrameSettings {
  std::string_view titleLine;
  // Asked after the second name when not empty; the answer is a number.
  std::string_view extraInputPrompt;
  std::array<std::string_view, 4> verseLines;
  int verseLineCount;
  GamePalette palette;
  std::string_view pictureSet;
  float turnCounterStart;
  std::string_view turnWaveFile;
  int sweepStartHz;
  int sweepEndHz;
};

// One row per game.
const GameFrameSettings& FrameSettings(Game game);

// Player 1's and player 2's colours in every game.
inline constexpr int16_t kPlayer1Colour = 11;
inline constexpr int16_t kPlayer2Colour = 4;

struct PlayerNames {
  std::string name1;
  std::string name2;
  // The answer to the extra input (the size of the victim), 0 when there is none.
  float extraNumber = 0;
};

// 1 when the counter's remainder by 2 is 0, else 2.
int CurrentPlayer(float turnCounter);
inline int16_t PlayerColour(int player) { return player == 1 ? kPlayer1Colour : kPlayer2Colour; }
inline const std::string& PlayerName(const PlayerNames& names, int player) {
  return player == 1 ? names.name1 : names.name2;
}

// The pre-game text screen up to and including the wait for a key. `startingValues`
// runs after the menu picture is cleared and before the switch to the text screen:
// the games seed their random source and draw their secrets there.
PlayerNames EnterPlayerNames(Program& program, const GameFrameSettings& settings,
                             const std::function<void()>& startingValues = {});

// From the name screen to the game's picture on the graphics screen. The buffer the
// picture was drawn through is the game's own, for as long as it holds it.
PictureBuffer OpenGameScreen(Program& program, const GameFrameSettings& settings);

// The wave file with a sound card, else the speaker sweep.
void PlayTurnSound(Program& program, const GameFrameSettings& settings);

// Blanks row 1 in whatever colour is current; the cursor ends at row 2, column 1.
void ClearTurnLine(Program& program);

// "Current Player:" and the current player's name on row 1, in his colour, which
// stays set.
void ShowTurnLine(Program& program, float turnCounter, const PlayerNames& names);

// Clears the screen and gives up the game's picture buffer and names. The graphics
// screen and the game's palette stay as they are for the menu.
void LeaveGame(Program& program, PictureBuffer&& picture, PlayerNames&& names);

}  // namespace gloam
