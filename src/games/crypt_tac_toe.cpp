// Vevad Ere Dez: tic-tac-toe in the crypt, cells typed as "a1" to "c3".
#include <array>
#include <string>
#include <string_view>

#include "games/game_frame.h"
#include "games/games.h"
#include "console/program.h"
#include "sound/wave_player.h"

namespace gloam {

namespace {

struct Cell {
  std::string_view name;
  int16_t x;
  int16_t y;
};

// In the order a typed field is compared with them.
constexpr std::array<Cell, 9> kCells = {{
    {"a1", 160, 110},
    {"b1", 250, 110},
    {"c1", 340, 110},
    {"a2", 160, 200},
    {"b2", 250, 200},
    {"c2", 340, 200},
    {"a3", 160, 290},
    {"b3", 250, 290},
    {"c3", 340, 290},
}};

// Indices into kCells, tested in this order.
constexpr int kWinLines[8][3] = {
    {0, 1, 2},  // a1 b1 c1
    {0, 4, 8},  // a1 b2 c3
    {0, 3, 6},  // a1 a2 a3
    {1, 4, 7},  // b1 b2 b3
    {2, 5, 8},  // c1 c2 c3
    {3, 4, 5},  // a2 b2 c2
    {6, 7, 8},  // a3 b3 c3
    {2, 4, 6},  // c1 b2 a3
};

struct GridLine {
  int16_t x1, y1, x2, y2;
};
constexpr GridLine kGridLines[] = {
    {100, 150, 400, 150},
    {100, 250, 400, 250},
    {200, 100, 200, 300},
    {300, 100, 300, 300},
};

struct Label {
  std::string_view text;
  int16_t row, col, colour;
};
constexpr Label kLabels[] = {
    {"A", 5, 20, 6}, {"B", 5, 32, 6},  {"C", 5, 45, 6},
    {"1", 7, 10, 5}, {"2", 13, 10, 5}, {"3", 18, 10, 5},
};

constexpr int kDiscRadius = 30;
// A full board with nobody's line: the counter before the tenth move.
constexpr float kLastTurn = 8;

const std::string kPromptWipe(16, ' ');

using Board = std::array<float, 9>;

// 1 or 2 when that player has a line, else 0. Player 1's lines are looked at first.
int Winner(const Board& board) {
  for (float player : {1.0f, 2.0f}) {
    for (const auto& line : kWinLines) {
      if (board[line[0]] == player && board[line[1]] == player && board[line[2]] == player) {
        return static_cast<int>(player);
      }
    }
  }
  return 0;
}

enum class Outcome { Over, PlayAgain };

Outcome PlayOneGame(Program& program) {
  const GameFrameSettings& settings = FrameSettings(Game::CryptTacToe);
  Console& console = program.console;
  Board board{};
  float turnCounter = 0;

  PlayerNames names = EnterPlayerNames(program, settings, [&] {
    board.fill(0);
    turnCounter = settings.turnCounterStart;
  });
  PictureBuffer picture = OpenGameScreen(program, settings);

  // The grid in the colour the switch to graphics left current.
  for (const GridLine& line : kGridLines) DrawLine(console, line.x1, line.y1, line.x2, line.y2);
  for (const Label& label : kLabels) {
    console.MoveCursor(label.row, label.col);
    console.SetForeground(label.colour);
    console.PrintText(label.text, Ending::EndLine);
  }

  for (;;) {
    PlayTurnSound(program, settings);
    ClearTurnLine(program);

    if (const int winner = Winner(board); winner != 0) {
      // In the colour of the last disc, the winner's.
      console.MoveCursor(25, 1);
      console.PrintText("The winner is: ", Ending::Stay);
      console.PrintText(PlayerName(names, winner), Ending::EndLine);
      if (program.soundFlag == 1) PlayWave(program, "worse.dat");
      console.WaitForKey();
      LeaveGame(program, std::move(picture), std::move(names));
      return Outcome::Over;
    }

    if (turnCounter == kLastTurn) {
      // ClearTurnLine left the cursor at the start of row 2.
      console.PrintText("Nobody won, play again?", Ending::EndLine);
      const std::string answer = console.PromptText("");
      if (answer == "y") return Outcome::PlayAgain;
      if (answer == "n") {
        LeaveGame(program, std::move(picture), std::move(names));
        return Outcome::Over;
      }
      // Anything else plays on with the full board: player 2's turn, whose every
      // field is refused, and the question comes back.
    }

    turnCounter += 1;
    ShowTurnLine(program, turnCounter, names);

    // Wipes the last prompt with a short answer and the last "Invalid field!".
    console.MoveCursor(25, 1);
    console.PrintText(kPromptWipe, Ending::EndLine);
    console.MoveCursor(26, 1);
    console.PrintText(kPromptWipe, Ending::EndLine);

    console.MoveCursor(25, 1);
    console.SetForeground(9);
    const std::string field = console.ReadLine("Enter field:");
    if (field == "0" || field == "q") {
      LeaveGame(program, std::move(picture), std::move(names));
      return Outcome::Over;
    }

    bool moved = false;
    for (size_t i = 0; i < kCells.size(); ++i) {
      if (field != kCells[i].name || board[i] != 0) continue;
      const int player = CurrentPlayer(turnCounter);
      board[i] = static_cast<float>(player);
      console.SetForeground(PlayerColour(player));
      for (int radius = 1; radius <= kDiscRadius; ++radius) {
        DrawCircle(console, kCells[i].x, kCells[i].y, static_cast<float>(radius));
      }
      moved = true;
      break;
    }
    if (!moved) {
      // Below the prompt, in its colour; the same player is asked again.
      console.PrintText("Invalid field!", Ending::EndLine);
      turnCounter += -1;
    }
  }
}

}  // namespace

void CryptTacToe(Program& program) {
  // "y" to the draw question starts a fresh game from the name screen.
  while (PlayOneGame(program) == Outcome::PlayAgain) {
  }
}

}  // namespace gloam
