// gloamwick-sounds: makes one of the game's wave files from its recipe.
//   gloamwick-sounds NAME OUTPUT [--voice RAW --voice-rate HZ]
//   gloamwick-sounds --list
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "recipes.h"
#include "wave_file.h"

namespace sounds {

// The table is built on the first call and then shared by reference. Its order is the order in
// which --list prints, and the bool decides whether main loads a take before calling the recipe.
const std::vector<Recipe>& Recipes() {
  static const std::vector<Recipe> recipes = {
      {"hah", "an evil laugh (spoken take, darkened, in a crypt)", true, MakeHah},
      {"theme", "the title tune: organ in A minor, two voices, stereo echo", false, MakeTheme},
      {"wind", "howling wind in gusts", false, MakeWind},
      {"rumble", "a short roll of thunder", false, MakeRumble},
      {"worse", "a deep, sinking groan", false, MakeWorse},
      {"scream", "a rough high scream", false, MakeScream},
      {"butch", "a cleaver chop", false, MakeButch},
      {"empty", "the click of an empty chamber", false, MakeEmpty},
      {"bang", "a gunshot in a room", false, MakeBang},
  };
  return recipes;
}

}  // namespace sounds

int main(int argc, char** argv) {
  CLI::App app{"Makes the wave files of Gloamwick"};
  std::string name, output, voicePath;
  int voiceRate = 11025;
  bool list = false;
  app.add_flag("--list", list, "list the recipes");
  app.add_option("name", name, "recipe name, e.g. scream");
  app.add_option("output", output, "wave file to write, e.g. assets/scream.dat");
  app.add_option("--voice", voicePath, "raw 32-bit float mono take for recipes that need one");
  app.add_option("--voice-rate", voiceRate, "sample rate of the take");
  CLI11_PARSE(app, argc, argv);
  // CLI11_PARSE has already returned by itself for bad options or --help, so this block turns only
  // later failures into one line on stderr and exit code 1.
  try {
    if (list) {
      for (const auto& recipe : sounds::Recipes()) std::cout << recipe.name << "\t" << recipe.description << "\n";
      return 0;
    }
    // A linear search that returns from inside the loop on success. The throw below it is reached
    // only when no recipe matches, which includes a missing name.
    for (const auto& recipe : sounds::Recipes()) {
      if (recipe.name != name) continue;
      if (output.empty()) throw std::runtime_error("no output file given");
      sounds::Sound voice;
      // For the other recipes voice stays an empty Sound.
      if (recipe.needsVoice) voice = sounds::ReadRawFloat(voicePath, voiceRate, 1);
      sounds::Sound sound = recipe.make(voice);
      // Finish has to come before WriteWave8, which simply clamps whatever lies outside full
      // scale. Here the peak is first brought to the level goal.
      const double drive = sounds::Finish(sound);
      sounds::WriteWave8(sound, output);
      std::cout << recipe.name << ": " << static_cast<double>(sound.Frames()) / sound.rate << " s, "
                << sound.channels << " ch, " << sound.rate << " Hz, limiter drive " << drive << "\n";
      return 0;
    }
    throw std::runtime_error("unknown recipe '" + name + "' (try --list)");
  } catch (const std::exception& e) {
    std::cerr << "gloamwick-sounds: " << e.what() << "\n";
    return 1;
  }
}
