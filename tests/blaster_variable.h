// BLASTER as a whole run of the program will see it, put back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace gloam::testing {

class BlasterVariable {
 public:
  // nullopt: not set at all.
  explicit BlasterVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("BLASTER")) old_ = old;
    Set(value);
  }
  ~BlasterVariable() { Set(old_); }
  BlasterVariable(const BlasterVariable&) = delete;
  BlasterVariable& operator=(const BlasterVariable&) = delete;

 private:
  static void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("BLASTER", value->c_str(), 1);
    } else {
      ::unsetenv("BLASTER");
    }
  }
  std::optional<std::string> old_;
};

}  // namespace gloam::testing
