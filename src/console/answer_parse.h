// What a typed answer to a prompt parses to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gloam {

struct NumberAnswer {
  enum class Result { Ok, Refused, Overflow } result = Result::Ok;
  float value = 0;
};
NumberAnswer ParseNumberAnswer(std::string_view line);
// nullopt: refused ("Redo from start").
std::optional<std::string> ParseTextAnswer(std::string_view line);

}  // namespace gloam
