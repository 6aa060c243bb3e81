#include "machine/trace.h"

#include <cmath>

namespace gloam {

Trace::~Trace() {
  if (out_ && ownsFile_) std::fclose(out_);
}

bool Trace::Open(const std::string& path) {
  if (path == "-") {
    out_ = stdout;
    ownsFile_ = false;
    return true;
  }
  out_ = std::fopen(path.c_str(), "w");
  ownsFile_ = out_ != nullptr;
  return out_ != nullptr;
}

void Trace::Emit(std::string_view ev, const nlohmann::json& fields) {
  if (!out_) return;
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  // Microseconds are as fine as the machine's clock goes.
  line["t"] = std::round(now_() * 1e6) / 1e6;
  line["ev"] = ev;
  if (fields.is_object())
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), out_);
}

void Trace::Flush() {
  if (out_) std::fflush(out_);
}

}  // namespace gloam
