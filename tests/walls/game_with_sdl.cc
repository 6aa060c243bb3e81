// Compiled against the program library alone, this must fail: the game's floors do
// not see the window system.
#include <SDL.h>

int GameThatDrawsItself() { return SDL_Init(0); }
