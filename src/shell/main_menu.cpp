/*
 * Runs the program from its first question to its exit: it asks about sound, shows the intro
 * pictures, then loops on a menu that starts the games and the help. The Program object is passed
 * through all of it, and its soundFlag, set by the first question, decides how the intro goes. The
 * error trap must be installed before the rest runs, as RunTrapped wraps all three stages.
 */
#include "shell/main_menu.h"

#include "games/games.h"
#include "console/program.h"
#include "sound/wave_player.h"

namespace gloam {

// Selects the text screen first, because the error may come while the graphics screen is showing.
void StartupErrorTrap(Program& program) {
  Console& console = program.console;
  console.SelectScreen(ScreenMode::Text);
  console.ClearScreen();
  console.PrintText("Error initializing Gloamwick. Please read HELPME for more information", Ending::EndLine);
  console.EndProgram();
}

namespace {

void AskAboutSoundCard(Program& program) {
  Console& console = program.console;
  console.SelectScreen(ScreenMode::Text);
  console.ClearScreen();
  console.MoveCursor(10, 10);
  console.PrintText("Do you have a soundcard? ", Ending::EndLine);
  // Only y, Y, n and N answer; every other key is dropped.
  for (;;) {
    std::string key = console.PollKey();
    if (key == "y" || key == "Y") {
      program.soundFlag = 1;
      return;
    }
    // No leaves soundFlag as it was, so the intro relies on it being 0 beforehand.
    if (key == "n" || key == "N") return;
  }
}

void ShowIntro(Program& program) {
  Console& console = program.console;
  console.ClearScreen();
  console.SelectScreen(ScreenMode::Graphics);
  SetGamePalette(console, GamePalette::A);

  ShowPicture(console, "vostrel", program.mainPicture);
  // With sound, each picture comes with its wave file; with soundFlag at 0, a key press moves on
  // instead.
  if (program.soundFlag == 1) PlayWave(program, "hah.dat");
  if (program.soundFlag == 0) console.WaitForKey();

  ShowPicture(console, "gmwk", program.mainPicture);
  if (program.soundFlag == 1) PlayWave(program, "theme.dat");
  if (program.soundFlag == 0) console.WaitForKey();

  console.ClearScreen();
  if (program.soundFlag == 1) PlayWave(program, "wind.dat");
}

// The loop has no break or return, so only a call that does not come back, such as EndProgram on
// q, leaves it.
[[noreturn]] void MenuLoop(Program& program) {
  Console& console = program.console;
  for (;;) {
    // The menu picture is loaded and drawn again on every pass.
    ShowPicture(console, "menu", program.mainPicture);
    std::string menuKey = console.PollKey();
    // When a game returns, the remaining tests still see the same key, match nothing, and the menu
    // is drawn again.
    if (menuKey == "c" || menuKey == "C") CryptTacToe(program);
    if (menuKey == "q" || menuKey == "Q") console.EndProgram();
    if (menuKey == "g" || menuKey == "G") GuessWhere(program);
    if (menuKey == "l" || menuKey == "L") LastLimb(program);
    if (menuKey == "r" || menuKey == "R") RussianRoulette(program);
    if (menuKey == "h" || menuKey == "H") ShowHelp(program);
  }
}

}  // namespace

void MainMenu(Program& program) {
  InstallErrorTrap(program, [](Program& p) { StartupErrorTrap(p); });
  RunTrapped(program, [&] {
    AskAboutSoundCard(program);
    ShowIntro(program);
    MenuLoop(program);
  });
  // The trap's handler ends the program; nothing comes back here.
  program.console.EndProgram();
}

}  // namespace gloam
