// Prints the program folder as the program finds it. The paths test starts
// it through links, as /usr/bin/arkvane starts the installed program.
#include <cstdio>

#include "platform/paths.h"

int main() {
  std::printf("%s\n", arkvane::platform::get_base_dir().c_str());
  return 0;
}
