// Writes the fuzzer's seed archives: one per feature of the fixture writer.
#include <cstdio>
#include <fstream>
#include <string>

#include "rar_writer.h"

using namespace arkvane::testing;
using Kind = RarEntry::Kind;

namespace {

/// A set's volumes as one seed, separated as the fuzzer splits its input.
void join_volumes(const std::vector<std::string>& volumes, const std::string& seed) {
  std::ofstream out(seed, std::ios::binary);
  for (size_t i = 0; i < volumes.size(); ++i) {
    if (i) out << "\n<ARKVANE-NEXT-VOLUME>\n";
    std::ifstream in(volumes[i], std::ios::binary);
    out << in.rdbuf();
    in.close();
    std::remove(volumes[i].c_str());
  }
}

}  // namespace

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
  RarEntry unknown{Kind::File, "u.bin", std::string(2500, 'u')};
  unknown.unknown_size = true;
  // Names the plan must settle: clashes, a file where a folder goes, links
  // before their target, a FIFO carrying data.
  const std::vector<RarEntry> all = {
      {Kind::FileCopy, "early", "d/a.txt"}, {Kind::Directory, "d", ""}, {Kind::File, "d/a.txt", std::string(5000, 'a')},
      {Kind::Symlink, "l", "d/a.txt"}, {Kind::FileCopy, "c", "d/a.txt"}, {Kind::Hardlink, "hl", "d/a.txt"},
      {Kind::Fifo, "p", ""}, {Kind::Fifo, "q", "data"}, timed, hashed, old, {Kind::File, "v", "new"},
      {Kind::File, "x", "1"}, {Kind::File, "./x", "2"}, {Kind::File, "C:x", "3"}, {Kind::File, "l/in", "4"},
      {Kind::File, "..", "5"}, {Kind::File, std::string(300, 'n') + ".txt", "6"}, unknown};
  int n = 0;
  for (auto format : {RarOptions::Format::Rar5, RarOptions::Format::Rar4}) {
    RarOptions o;
    o.format = format;
    std::vector<RarEntry> entries = all;
    if (format == RarOptions::Format::Rar4) entries.push_back(legacy);
    write_rar(dir + "/seed" + std::to_string(n++), entries, o);
    o.volume_data_size = 2000;
    write_rar(dir + "/seedvol" + std::to_string(n++), entries, o);
    // Whole sets, clean and with one volume that is none of the set.
    for (auto fault : {RarOptions::VolumeFault::None, RarOptions::VolumeFault::NoVolumeFlag,
                       RarOptions::VolumeFault::FirstVolumeFlag, RarOptions::VolumeFault::SkippedNumber,
                       RarOptions::VolumeFault::RenamedContinuation, RarOptions::VolumeFault::OtherAttributes}) {
      RarOptions v = o;
      v.volume_data_size = 4000;
      v.volume_fault = fault;
      const std::string base = dir + "/set" + std::to_string(n++);
      join_volumes(write_rar(base, entries, v), base + ".seed");
    }
    if (format == RarOptions::Format::Rar4) {
      RarOptions v = o;
      v.volume_data_size = 4000;
      v.old_volume_names = true;
      v.no_first_volume_flag = true;
      const std::string base = dir + "/oldset" + std::to_string(n++);
      join_volumes(write_rar(base, entries, v), base + ".seed");
    }
    o.volume_data_size = 0;
    o.encrypted_headers = true;
    write_rar(dir + "/seedenc" + std::to_string(n++), entries, o);
  }
  return 0;
}
