// arkvane_make_rar FOLDER BASE [rar4|rar5]: writes BASE.rar, a stored RAR
// holding FOLDER's files, folders and links (for the benchmark).
#include <filesystem>
#include <iostream>

#include "rar_writer.h"
#include "run_command.h"

namespace fs = std::filesystem;
using namespace arkvane::testing;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: arkvane_make_rar FOLDER BASE [rar4|rar5]\n";
    return 2;
  }
  RarOptions o;
  if (argc > 3 && std::string(argv[3]) == "rar4") o.format = RarOptions::Format::Rar4;
  std::vector<RarEntry> entries;
  const fs::path root = argv[1];
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    RarEntry e;
    e.name = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      e.kind = RarEntry::Kind::Symlink;
      e.data = fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      e.kind = RarEntry::Kind::Directory;
    } else {
      e.data = read_file(it->path().string());
    }
    entries.push_back(std::move(e));
  }
  write_rar(argv[2], entries, o);
  return 0;
}
