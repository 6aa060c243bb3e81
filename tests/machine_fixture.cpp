#include "machine_fixture.h"

#include <stdexcept>

namespace gloam::testing {

HeadlessConsole::HeadlessConsole(const std::vector<std::string>& steps, MachineOptions options) {
  HeadlessOptions headless;
  for (const std::string& line : steps) {
    std::string error;
    auto step = ParseScriptLine(line, error);
    if (!error.empty()) throw std::invalid_argument(error);
    if (step) headless.steps.push_back(*step);
  }
  backend = std::make_unique<HeadlessBackend>(std::move(headless));
  machine = std::make_unique<Machine>(*backend, std::move(options));
  backend->SetScreen(&machine->screen());
  console = std::make_unique<Console>(*machine);
}

std::string HeadlessConsole::Row(int row) const {
  std::string text;
  const Screen& screen = machine->screen();
  for (int col = 1; col <= Screen::kCols; ++col) {
    const TextCell& cell = screen.Cell(row, col);
    text += cell.printed ? static_cast<char>(cell.ch) : ' ';
  }
  return text;
}

}  // namespace gloam::testing
