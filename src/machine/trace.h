// The trace: one JSON object a line, in the order things happened.
#pragma once

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace gloam {

class Trace {
 public:
  explicit Trace(std::function<double()> now) : now_(std::move(now)) {}
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // "-" is standard output. Returns false when the file cannot be written.
  bool Open(const std::string& path);
  bool Enabled() const { return out_ != nullptr; }
  // `fields` must be a JSON object (or null for none).
  void Emit(std::string_view ev, const nlohmann::json& fields = nullptr);
  void Flush();

 private:
  std::function<double()> now_;
  std::FILE* out_ = nullptr;
  bool ownsFile_ = false;
};

// Code page 437 bytes as UTF-8 text, for the trace and the text dump.
std::string Cp437ToUtf8(std::string_view bytes);
// The same for what the screen shows: control codes as the symbols drawn for them.
std::string Cp437ScreenToUtf8(std::string_view bytes);
// One Unicode character to its code page 437 byte, if the code page has it.
bool UnicodeToCp437(char32_t ch, uint8_t& out);

}  // namespace gloam
