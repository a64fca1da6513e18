// Writes the fuzzer's seed archives: one per feature of the fixture writer.
#include <string>

#include "rar_writer.h"

using namespace arkvane::testing;
using Kind = RarEntry::Kind;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  RarEntry timed{Kind::File, "t.txt", "time"};
  timed.time_record = true;
  RarEntry hashed{Kind::File, "h.bin", std::string(3000, 'h')};
  hashed.blake2sp = true;
  RarEntry old{Kind::File, "v", "old"};
  old.version = 2;
  RarEntry legacy{Kind::File, "", "sjis"};
  legacy.legacy_name = "\x95\x5c\\\x83\x5c.txt";
  // Names the plan must settle: clashes, a file where a folder goes, links
  // before their target, a FIFO carrying data.
  const std::vector<RarEntry> all = {
      {Kind::FileCopy, "early", "d/a.txt"}, {Kind::Directory, "d", ""}, {Kind::File, "d/a.txt", std::string(5000, 'a')},
      {Kind::Symlink, "l", "d/a.txt"}, {Kind::FileCopy, "c", "d/a.txt"}, {Kind::Hardlink, "hl", "d/a.txt"},
      {Kind::Fifo, "p", ""}, {Kind::Fifo, "q", "data"}, timed, hashed, old, {Kind::File, "v", "new"},
      {Kind::File, "x", "1"}, {Kind::File, "./x", "2"}, {Kind::File, "C:x", "3"}, {Kind::File, "l/in", "4"},
      {Kind::File, "..", "5"}, {Kind::File, std::string(300, 'n') + ".txt", "6"}};
  int n = 0;
  for (auto format : {RarOptions::Format::Rar5, RarOptions::Format::Rar4}) {
    RarOptions o;
    o.format = format;
    std::vector<RarEntry> entries = all;
    if (format == RarOptions::Format::Rar4) entries.push_back(legacy);
    write_rar(dir + "/seed" + std::to_string(n++), entries, o);
    o.volume_data_size = 2000;
    write_rar(dir + "/seedvol" + std::to_string(n++), entries, o);
    o.volume_data_size = 0;
    o.encrypted_headers = true;
    write_rar(dir + "/seedenc" + std::to_string(n++), entries, o);
  }
  return 0;
}
