// Reads a settings file's bytes on standard input and prints the text the
// store would write for them, or DAMAGED: the C++ side of
// compare_with_python.sh.
#include <iostream>
#include <iterator>
#include <string>

#include "settings/settings_text.h"

int main() {
  std::string bytes((std::istreambuf_iterator<char>(std::cin)), {});
  std::optional<arkvane::SettingsRecord> record = arkvane::read_settings_text(bytes);
  std::cout << (record ? arkvane::write_settings_text(*record) : "DAMAGED");
}
