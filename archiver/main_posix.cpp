#include <clocale>
#include <string>
#include <vector>

#include "children.h"
#include "command.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");  // names are UTF-8 whatever the caller's locale
  arkvane::archiver::install_stop_handler();
  return arkvane::archiver::run_command_line(std::vector<std::string>(argv + 1, argv + argc));
}
