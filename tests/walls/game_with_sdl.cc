// Compiled against the program library alone, a game file that reaches for SDL must
// not compile: the game's floors do not see the window system. The same file without
// SDL (GLOAM_PROBE_CONTROL) must compile, so that the probe fails for that one reason.
#include "games/game_frame.h"

#ifdef GLOAM_PROBE_CONTROL
int GameThatDrawsItself() { return 0; }
#else
#include <SDL.h>

int GameThatDrawsItself() { return SDL_Init(0); }
#endif
