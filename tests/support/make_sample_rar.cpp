// Writes a small sample RAR archive for the main job and for tests:
// a few files with Japanese names, a folder and an empty folder.
#include <cstdio>
#include <exception>
#include <string>

#include "rar_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_rar OUT.rar\n");
    return 2;
  }
  std::string out = argv[1];
  if (out.size() > 4 && out.substr(out.size() - 4) == ".rar") out.resize(out.size() - 4);
  using arkvane::testing::RarEntry;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "行 " + std::to_string(i) + ": Arkvane sample text\n";
  try {
    arkvane::testing::write_rar(out, {
        {RarEntry::Kind::File, "readme.txt", "Arkvane sample archive\n"},
        {RarEntry::Kind::Directory, "資料", ""},
        {RarEntry::Kind::File, "資料/テスト データ.txt", text},
        {RarEntry::Kind::File, "資料/[x] $y {z}.txt", "odd name\n"},
        {RarEntry::Kind::Directory, "空のフォルダ", ""},
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_rar: %s\n", e.what());
    return 1;
  }
  return 0;
}
