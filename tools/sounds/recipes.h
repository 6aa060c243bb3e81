// The nine sounds of the game, each made by one recipe.
#pragma once

#include <string>
#include <vector>

#include "dsp.h"

namespace sounds {

struct Recipe {
  std::string name;         // file name without ".dat"
  std::string description;
  bool needsVoice;          // takes a spoken take (raw float from sox) as input
  Sound (*make)(const Sound& voice);
};

const std::vector<Recipe>& Recipes();

Sound MakeRumble(const Sound& voice);
Sound MakeButch(const Sound& voice);
Sound MakeEmpty(const Sound& voice);
Sound MakeBang(const Sound& voice);
Sound MakeWind(const Sound& voice);
Sound MakeScream(const Sound& voice);
Sound MakeWorse(const Sound& voice);
Sound MakeHah(const Sound& voice);
Sound MakeTheme(const Sound& voice);

}  // namespace sounds
