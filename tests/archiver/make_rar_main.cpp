// arkvane_make_rar FOLDER BASE [rar4|rar5]: writes BASE.rar, a stored RAR
// holding FOLDER's files, folders and links (for the benchmarks).
// arkvane_make_rar --empty-files ENTRIES LEVELS BASE [same]: writes BASE.rar
// (RAR5) with ENTRIES empty files f0, f1, ... (with "same": all named f) all
// inside one chain of LEVELS folders named "a" (a/a/.../a/f0), named in each
// file's header only: the shapes that cost the planner most for the
// archive's size.
#include <filesystem>
#include <iostream>

#include "rar_writer.h"
#include "run_command.h"

namespace fs = std::filesystem;
using namespace arkvane::testing;

namespace {

int empty_files(size_t count, size_t levels, const std::string& base, bool same_name) {
  std::string chain;
  chain.reserve(levels * 2);
  for (size_t i = 0; i < levels; ++i) chain += "a/";
  std::vector<RarEntry> entries(count);
  for (size_t i = 0; i < count; ++i) entries[i].name = chain + "f" + (same_name ? "" : std::to_string(i));
  write_rar(base, entries);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--empty-files")
    return empty_files(std::stoul(argv[2]), std::stoul(argv[3]), argv[4], argc == 6 && std::string(argv[5]) == "same");
  if (argc < 3) {
    std::cerr << "usage: arkvane_make_rar FOLDER BASE [rar4|rar5]\n"
                 "       arkvane_make_rar --empty-files ENTRIES LEVELS BASE [same]\n";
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
