// Grouping a batch's paths into items: one per multi-volume set.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/volume_sets.h"
#include "engine_test_support.h"

using namespace arkvane;
using namespace arkvane::testing;
using Kind = RarEntry::Kind;

namespace {

std::vector<RarEntry> content() {
  return {{Kind::File, "a.bin", std::string(50000, 'a')}, {Kind::File, "b.txt", "b"}};
}

std::vector<std::string> make_set(const std::string& base, RarOptions o = {}) {
  o.volume_data_size = 15000;
  return write_rar(base, content(), o);
}

}  // namespace

TEST_F(EngineTest, VolumeSetsOneItemPerSetFromItsFirstVolumeInTheOrderOfFirstMention) {
  const std::string tmp = root.string();
  const auto film = make_set(tmp + "/film");  // film.part1.rar … film.part4.rar
  ASSERT_GE(film.size(), 4u);
  const auto plain = write_rar(tmp + "/plain", content()).front();
  RarOptions old;
  old.format = RarOptions::Format::Rar4;
  old.old_volume_names = true;
  const auto oldset = make_set(tmp + "/old", old);  // old.rar, old.r00, …
  const auto lone = write_rar(tmp + "/lone.part2", content()).front();  // named like a volume, is none
  RarOptions r4;
  r4.format = RarOptions::Format::Rar4;
  const auto set4 = make_set(tmp + "/four", r4);

  struct Case {
    const char* label;
    std::vector<std::string> given;
    std::vector<BatchItem> want;
  };
  const BatchItem film_item{film[0], film};
  const std::vector<Case> cases = {
      {"whole set", film, {film_item}},
      {"shuffled", {film[2], film[0], film[3], film[1]}, {film_item}},
      {"a later volume alone", {film[2]}, {film_item}},
      {"mixed with ordinary archives", {plain, film[1], plain, film[3], film[0]}, {{plain, {plain}}, film_item, {plain, {plain}}}},
      {"old-style RAR4 set", {oldset[0]}, {{oldset[0], oldset}}},
      {"RAR4 set with new names, a later volume", {set4[1], set4[0]}, {{set4[0], set4}}},
      {"a lone x.part2.rar that is no volume", {lone}, {{lone, {lone}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto got = group_volume_sets(c.given);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.want[i].path);
      EXPECT_EQ(got[i].volumes, c.want[i].volumes);
    }
  }
}

TEST_F(EngineTest, VolumeSetsAMissingVolumeEndsTheSetAndAMissingFirstIsStillNamed) {
  const std::string tmp = root.string();
  const auto film = make_set(tmp + "/film");
  ASSERT_GE(film.size(), 4u);
  std::filesystem::remove(film[2]);
  auto got = group_volume_sets({film[3], film[1]});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, film[0]);
  EXPECT_EQ(got[0].volumes, (std::vector<std::string>{film[0], film[1]}));

  std::filesystem::remove(film[0]);
  got = group_volume_sets({film[1]});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, film[0]) << "the conversion then names the missing first volume";
}
