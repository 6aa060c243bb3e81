// The three help pages, each until a key goes down.
#include "console/pictures.h"
#include "games/games.h"
#include "console/program.h"

namespace gloam {

void ShowHelp(Program& program) {
  Console& console = program.console;
  console.ClearScreen();
  PictureBuffer picture;
  // Already on the graphics screen, so this keeps the cleared screen and the palette.
  console.SelectScreen(ScreenMode::Graphics);
  // After Ziz Uvez Eviz or Russian Roulette this brings palette A back for the menu too.
  SetGamePalette(console, GamePalette::A);
  // Every key, Escape too, turns a page; the keys stay for the menu.
  for (const char* page : {"help1", "help2", "help3"}) {
    ShowPicture(console, page, picture);
    console.WaitForKey();
  }
  // The last page stays until the menu draws over it.
}

}  // namespace gloam
