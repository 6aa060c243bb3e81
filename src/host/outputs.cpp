#include "host/outputs.h"

#include <fstream>

#include "machine/cp437.h"
#include "machine/screen.h"

namespace gloam {

bool DumpText(const Screen& screen, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (int row = 1; row <= screen.Rows(); ++row) out << Cp437ScreenToUtf8(screen.RowText(row)) << '\n';
  out.close();
  return static_cast<bool>(out);
}

}  // namespace gloam
