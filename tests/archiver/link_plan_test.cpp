// Which planned links lead to a folder: Windows makes those as folder links,
// and must know it before the target is written (it may come later in the
// archive). The rule is the plan's, so it is checked here on the plan of
// real headers.
#include <gtest/gtest.h>

#include <map>

#include "extraction_plan.h"
#include "rar_headers.h"
#include "rar_writer.h"
#include "run_command.h"

using namespace arkvane::testing;
using namespace arkvane::archiver;
using Kind = RarEntry::Kind;

TEST(LinkPlan, ALinkLeadsToAFolderOnlyWhereThePlanHasOne) {
  const std::vector<RarEntry> entries = {
      {Kind::Symlink, "early", "d"},  // the folder comes later
      {Kind::Directory, "d", ""},
      {Kind::File, "a.txt", "a"},
      {Kind::File, "x/f.txt", "f"},  // x: a folder only because f.txt is in it
      {Kind::Symlink, "to-file", "a.txt"},
      {Kind::Symlink, "implicit", "x"},
      {Kind::Symlink, "sub/up", ".."},
      {Kind::Symlink, "sub/across", "../d/"},
      {Kind::Symlink, "sub/backslashes", "..\\x"},
      {Kind::Symlink, "dot", "."},
      {Kind::Symlink, "via", "early"},
      {Kind::Symlink, "via-file", "to-file"},
      {Kind::Symlink, "loop-a", "loop-b"},
      {Kind::Symlink, "loop-b", "loop-a"},
      {Kind::Symlink, "above", "../d"},
      {Kind::Symlink, "absolute", "/d"},
      {Kind::Symlink, "drive", "C:d"},
      {Kind::Symlink, "missing", "nothing"},
      {Kind::Symlink, "empty-target", ""},
  };
  const std::map<std::string, bool> want = {
      {"early", true},        {"to-file", false},  {"implicit", true},  {"sub/up", true},
      {"sub/across", true},   {"sub/backslashes", true}, {"dot", true}, {"via", true},
      {"via-file", false},    {"loop-a", false},   {"loop-b", false},   {"above", false},
      {"absolute", false},    {"drive", false},    {"missing", false},  {"empty-target", false},
  };
  TempDir tmp;
  const auto vols = write_rar(tmp / "links", entries);
  const RarListing listing = read_rar_headers(vols.front());
  const ExtractionPlan plan = plan_extraction(listing);
  ASSERT_FALSE(plan.refusal);
  std::map<std::string, bool> got;
  for (uint32_t i = 0; i < plan.steps.size(); ++i) {
    const PlanStep& s = plan.steps[i];
    if (s.node == kNoIndex || plan.tree[s.node].kind != ExpectedNode::Kind::Symlink) continue;
    got[plan.path(s)] = link_leads_to_folder(plan.tree, s.node, listing.entries[i].target);
  }
  EXPECT_EQ(got, want);
}
