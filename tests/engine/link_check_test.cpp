#include "engine/link_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "../platform/fs_test_support.h"
#include "engine_test_support.h"
#include "platform/paths.h"
#include "platform/working_dir.h"

namespace fs = std::filesystem;

namespace arkvane::testing {
namespace {

// Links resolved as the system resolves them, every link on the way
// followed, at any depth with 64 open files allowed: the first that leads
// out of the folder (or nowhere the system can resolve) is named. Links the
// archiver recorded instead of making them are held the same way, by the
// rules of the ZIP that will hold them: '\' separates, and an absolute,
// drive or UNC target leaves.
TEST(LinkCheck, NamesALinkThatLeadsOutAsTheSystemWouldResolveIt) {
  const fs::path parent = platform::make_unique_dir(fs::temp_directory_path(), "link_check_");
  struct Removed {
    fs::path p;
    ~Removed() { platform::remove_tree(p.string()); }
  } removed{parent};
  std::ofstream(parent / "secret.txt") << "outside";
  std::string up_1101, deep;
  for (int i = 0; i < 1101; ++i) up_1101 += "../";
  for (int i = 0; i < 1100; ++i) deep += "d/";
  using Links = std::vector<std::pair<std::string, std::string>>;  // where → target
  struct Case {
    const char* name;
    Links links;                         // made on disk
    std::optional<std::string> leaving;  // "*": either of the links
    Links recorded = {};                 // recorded, nothing on disk
  } cases[] = {
      {"relative, inside", {{"a/l", "../b.txt"}}, std::nullopt},
      {"dangling, inside", {{"l", "missing/x.txt"}}, std::nullopt},
      {"climbing out", {{"a/l", "../../secret.txt"}}, "a/l"},
      {"absolute, outside", {{"l", (parent / "secret.txt").string()}}, "l"},
      {"absolute, inside", {{"l", "<root>/b.txt"}}, std::nullopt},
      {"out and back in by the folder's own name", {{"l", "../<name>/b.txt"}}, std::nullopt},
      // "hop/../.." is the folder itself to the eye, but hop is a link to
      // the folder: the system goes above it.
      {"through a link, above", {{"a/hop", ".."}, {"a/l", "hop/../../secret.txt"}}, "a/l"},
      {"a loop", {{"l1", "l2"}, {"l2", "l1"}}, "*"},
      {"to the folder itself, never walked into", {{"a/self", ".."}, {"here", "."}}, std::nullopt},
      {"to a link that leaves", {{"a/hop", "../out/secret.txt"}, {"out", parent.string()}}, "*"},
      {"1,100 folders deep, back to the top", {{deep + "l", up_1101.substr(3) + "b.txt"}}, std::nullopt},
      {"1,100 folders deep, one level too far", {{deep + "l", up_1101 + "secret.txt"}}, deep + "l"},
      {"recorded, relative, inside", {}, std::nullopt, {{"a/l", "../b.txt"}, {"only/l", "../a/x"}}},
      {"recorded, dangling, inside", {}, std::nullopt, {{"l", "missing/x.txt"}}},
      {"recorded, climbing out", {}, "a/l", {{"a/l", "../../secret.txt"}}},
      {"recorded, climbing out with '\\'", {}, "a/l", {{"a/l", "..\\..\\secret.txt"}}},
      {"recorded, absolute, even inside", {}, "l", {{"l", "<root>/b.txt"}}},
      {"recorded, by drive", {}, "l", {{"l", "C:/Windows/win.ini"}}},
      {"recorded, by drive without a separator", {}, "l", {{"l", "c:secret.txt"}}},
      {"recorded, UNC", {}, "l", {{"l", "\\\\server\\share\\x"}}},
      {"recorded, out by the folder's own name", {}, "l", {{"l", "../<name>/b.txt"}}},
      {"recorded, through a recorded link", {}, "a/l", {{"a/hop", ".."}, {"a/l", "hop/../secret.txt"}}},
      {"recorded, through a made link", {{"a/hop", ".."}}, "a/l", {{"a/l", "hop/../secret.txt"}}},
      {"made, through a recorded link", {{"a/l", "r/../secret.txt"}}, "a/l", {{"a/r", ".."}}},
      {"recorded, a loop", {}, "*", {{"l1", "l2"}, {"l2", "l1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = parent / c.name;
    fs::create_directories(root / "a");
    std::ofstream(root / "b.txt") << "inside";
    const auto placed = [&](std::string target) {
      if (size_t at = target.find("<root>"); at != std::string::npos) target.replace(at, 6, root.string());
      if (size_t at = target.find("<name>"); at != std::string::npos) target.replace(at, 6, c.name);
      return target;
    };
    for (auto [where, target] : c.links) {
      target = placed(target);
      const size_t slash = where.rfind('/');
      if (slash != std::string::npos && where.size() > 1000)
        make_deep_tree(root.string(), 1100, "d", "unused.txt", "");
      else if (slash != std::string::npos)
        fs::create_directories(root / where.substr(0, slash));
      // By a path relative to the root: the deep ones pass PATH_MAX only
      // with the root in front.
      const fs::path cwd = fs::current_path();
      fs::current_path(root);
      fs::create_symlink(target, where);
      fs::current_path(cwd);
    }
    std::vector<archiver::RecordedLink> recorded;
    for (const auto& [where, target] : c.recorded) recorded.push_back({where, placed(target)});
    LinkCheck found;
    {
      FileLimit limit(64);
      found = find_link_leaving(root.string(), recorded);
    }
    if (!c.leaving) {
      EXPECT_EQ(found.verdict, LinkCheck::Verdict::Inside) << found.entry << found.reason;
    } else {
      EXPECT_EQ(found.verdict, LinkCheck::Verdict::Leaves) << found.reason;
      if (*c.leaving != "*") {
        EXPECT_EQ(found.entry, *c.leaving);
      }
    }
  }
}

// A folder that cannot be looked at is never taken to hold no leaving link.
TEST(LinkCheck, AFolderThatCannotBeLookedAtIsNotPassed) {
  const fs::path parent = platform::make_unique_dir(fs::temp_directory_path(), "link_check_");
  struct Removed {
    fs::path p;
    ~Removed() { platform::remove_tree(p.string()); }
  } removed{parent};
  std::ofstream(parent / "a file") << "not a folder";
  for (const fs::path& folder : {parent / "missing", parent / "a file", parent / "a file" / "below"}) {
    SCOPED_TRACE(folder.string());
    const LinkCheck found = find_link_leaving(folder.string(), {{"l", "x"}});
    EXPECT_EQ(found.verdict, LinkCheck::Verdict::Unchecked);
    EXPECT_FALSE(found.reason.empty());
  }
}

// Through the program, where the system makes no links (the archiver's
// test seam): the links are recorded beside the content, never inside it,
// packed as links, and the record goes with the working folder; a
// recorded link that leads out stops the conversion before packing.
TEST_F(EngineTest, RecordedLinksConvertAndOneThatLeadsOutStops) {
  struct EnvSet {
    EnvSet() { ::setenv("ARKVANE_7Z_TEST_LINKS", "privilege", 1); }
    ~EnvSet() { ::unsetenv("ARKVANE_7Z_TEST_LINKS"); }
  } seam;
  using Kind = RarEntry::Kind;
  struct Case {
    const char* name;
    std::vector<RarEntry> entries;
    std::map<std::string, std::string> zip;  // links as "-> target"; empty: the conversion stops
    std::string stop_line = {};
  } cases[] = {
      // (7-Zip, which reads the ZIP here, refuses to unpack a link with "..".)
      {"inside", {{Kind::File, "a.txt", "alpha"}, {Kind::Symlink, "l", "a.txt"}, {Kind::Symlink, "only/in", "deeper\\x.txt"}},
       {{"a.txt", "alpha"}, {"l", "-> a.txt"}, {"only/", ""}, {"only/in", "-> deeper/x.txt"}}},
      {"out", {{Kind::File, "a.txt", "alpha"}, {Kind::Symlink, "sub/out", "../../secret"}}, {},
       "  ZIP圧縮エラー: 作業フォルダの外を指すリンクがあるため中止しました: sub/out"},
      {"out by drive", {{Kind::Symlink, "sys", "C:\\Windows"}}, {},
       "  ZIP圧縮エラー: 作業フォルダの外を指すリンクがあるため中止しました: sys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = write_rar((root / c.name).string(), c.entries).front();
    make_engine();
    view.lines.clear();
    // When packing begins: the record beside the content, none inside.
    std::map<std::string, bool> seen;
    view.on_log = [&](const std::string& line) {
      if (line != "  ZIP作成中...") return;
      for (auto& e : fs::directory_iterator(root / "tmp")) {
        seen["record beside"] = fs::is_regular_file(e.path() / "links");
        seen["record inside"] = fs::exists(e.path() / "content" / "links");
        seen["link on disk"] = fs::is_symlink(e.path() / "content" / c.entries.back().name);
      }
    };
    run({src});
    view.on_log = nullptr;
    EXPECT_EQ(seen, (std::map<std::string, bool>{{"record beside", true}, {"record inside", false}, {"link on disk", false}}));
    EXPECT_EQ(leftover_working_folders(), 0);
    const std::string zip = (root / (std::string(c.name) + ".zip")).string();
    const auto lines = view.snapshot();
    if (c.zip.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), RecordingView::Line{c.stop_line, "error"}), lines.end())
          << view.joined();
      EXPECT_FALSE(fs::exists(zip));
      continue;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), RecordingView::Line{"  ✓ 完了", "success"}), lines.end())
        << view.joined();
    EXPECT_EQ(zip_content(zip, root / "unzip"), c.zip);
  }
}

}  // namespace
}  // namespace arkvane::testing
