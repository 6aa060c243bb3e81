// gloamwick-picture: draw your own pictures for the game.
//   pack IMAGE.png NAME --palette A|B [--dither none|ordered|diffusion]
//   unpack NAME --palette A|B OUT.png
//   check NAME
#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>

#include "picture_set.h"

using namespace gloam;
using namespace gloam::picture;

namespace {

// The names must be spelled as in main's IsMember lists, because at() throws on a name it does not
// find.
const std::map<std::string, GamePalette> kPalettes = {{"A", GamePalette::A},
                                                      {"B", GamePalette::B}};
const std::map<std::string, Dither> kDithers = {
    {"none", Dither::None}, {"ordered", Dither::Ordered}, {"diffusion", Dither::Diffusion}};

// Turns a PNG into band files and returns the exit status. The wanted size goes to ReadPng, so an
// image of the wrong size is refused from its header alone.
int Pack(const std::string& imagePath, const std::string& name, GamePalette palette,
         Dither dither) {
  std::string error;
  const std::optional<RgbImage> image = ReadPng(imagePath, error, kPictureWidth, kPictureHeight);
  if (!image) {
    std::fprintf(stderr, "gloamwick-picture: %s\n", error.c_str());
    return 1;
  }
  // The optional holds the reason for a refusal, so a value here means failure and nullopt means
  // the files are written.
  if (const auto refusal = PackPicture(*image, name, palette, dither)) {
    std::fprintf(stderr, "gloamwick-picture: %s: %s\n", imagePath.c_str(), refusal->c_str());
    return 1;
  }
  return 0;
}

// The reverse of Pack, by way of the loader: the set is drawn on a screen in memory and the screen
// is saved. The PNG is not touched unless the loader got through the whole set.
int Unpack(const std::string& name, GamePalette palette, const std::string& outPath) {
  std::string error;
  const std::optional<ShownPicture> shown = ShowPictureSet(name, palette, error);
  if (!shown) {
    std::fprintf(stderr, "gloamwick-picture: %s\n", error.c_str());
    return 1;
  }
  const RgbImage image = ColourImage(shown->colours, kPictureWidth, kPictureHeight, shown->palette);
  if (!WritePng(outPath, image, error)) {
    std::fprintf(stderr, "gloamwick-picture: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

// Prints one line per band with its notes below, then a verdict on the set. The exit status
// follows the verdict, so a script can rely on it without reading the text.
int Check(const std::string& name) {
  const std::vector<BandReport> reports = CheckPictureSet(name);
  for (const BandReport& report : reports) {
    std::printf("%s: %s", report.file.c_str(), report.problem ? "REFUSED, " : "ok");
    if (report.problem) std::printf("%s", report.problem->c_str());
    // The separator depends on what came before: a good band reads "ok, 640 x 161 ...", a refused
    // one "REFUSED, reason; 640 x 161 ...". The summary is empty when the band's size could not be
    // read.
    if (!report.summary.empty()) std::printf("%s%s", report.problem ? "; " : ", ", report.summary.c_str());
    std::printf("\n");
    for (const std::string& note : report.notes) std::printf("  note: %s\n", note.c_str());
  }
  const bool ok = AllBandsOk(reports);
  std::printf("%s: %s\n", name.c_str(),
              ok ? "meets every limit of the game's loader"
                 : "the game would stop with its error message on this picture set");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Packs 640 x 480 PNG images into the game's picture sets (NAME.gf1, NAME.gf2, "
               "NAME.gf3), unpacks them and checks them.",
               "gloamwick-picture"};
  // Exactly one subcommand must be given. The end of main counts on this: when neither pack nor
  // unpack was named, it has to be check.
  app.require_subcommand(1);

  // The subcommands share these variables, which works because only one of them is parsed in a
  // run.
  std::string imagePath, name, outPath;
  // The default must be a key of kPalettes even though pack and unpack require the option: check
  // has no --palette, yet the lookup after parsing runs for it too.
  std::string paletteName = "A";
  std::string ditherName = "none";

  CLI::App* pack = app.add_subcommand("pack", "a 640 x 480 PNG to the three band files of NAME");
  pack->add_option("IMAGE", imagePath, "the PNG image")->required();
  pack->add_option("NAME", name, "the picture set, without .gf1 (may hold a folder)")->required();
  pack->add_option("--palette", paletteName, "the game palette the picture is shown in: A or B")
      ->required()
      ->transform(CLI::IsMember({"A", "B"}, CLI::ignore_case));
  pack->add_option("--dither", ditherName,
                   "how colours between the palette's are mixed: none (default), ordered or "
                   "diffusion")
      ->transform(CLI::IsMember({"none", "ordered", "diffusion"}, CLI::ignore_case));

  CLI::App* unpack =
      app.add_subcommand("unpack", "a picture set back to a PNG, drawn by the game's own loader");
  unpack->add_option("NAME", name, "the picture set, without .gf1")->required();
  unpack->add_option("--palette", paletteName, "the game palette to show it in: A or B")
      ->required()
      ->transform(CLI::IsMember({"A", "B"}, CLI::ignore_case));
  unpack->add_option("OUT", outPath, "the PNG to write")->required();

  CLI::App* check = app.add_subcommand("check", "whether a picture set meets the loader's limits");
  check->add_option("NAME", name, "the picture set, without .gf1")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    // A request for help also arrives as a ParseError, with status 0. Real usage errors all become
    // 2, which keeps them apart from the 1 of a job that failed.
    return status == 0 ? 0 : 2;
  }
  // IsMember hands back the spelling of its list.
  const GamePalette palette = kPalettes.at(paletteName);
  if (*pack) return Pack(imagePath, name, palette, kDithers.at(ditherName));
  if (*unpack) return Unpack(name, palette, outPath);
  return Check(name);
}
