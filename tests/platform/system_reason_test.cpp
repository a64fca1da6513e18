// The rule of system_reason.h over a table: the common causes in Japanese,
// whichever system says them; every other reason in the system's words.
#include "platform/system_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace arkvane::platform {
namespace {

struct Case {
  const char* name;
  int error_number;             // 0: none
  unsigned long windows_code;   // 0: none
  const char* japanese;         // nullptr: the system's own words stay
};

const Case CASES[] = {
    {"not a folder", ENOTDIR, 267, "フォルダではありません"},
    {"a folder", EISDIR, 336, "ファイルではなくフォルダです"},
    {"no permission", EACCES, 5, "アクセスする権限がありません"},
    {"not permitted", EPERM, 0, "アクセスする権限がありません"},
    {"read-only", EROFS, 19, "読み取り専用の場所のため書き込めません"},
    {"no space", ENOSPC, 112, "空き容量が不足しています"},
    {"disk full while writing", 0, 39, "空き容量が不足しています"},
    {"quota", EDQUOT, 1295, "空き容量が不足しています"},
    {"not found", ENOENT, 2, "見つかりません"},
    {"path not found", 0, 3, "見つかりません"},
    {"name too long", ENAMETOOLONG, 206, "名前またはパスが長すぎます"},
    {"in use", EBUSY, 32, "ほかのプログラムが使用中です"},
    {"locked", ETXTBSY, 33, "ほかのプログラムが使用中です"},
    {"exists", EEXIST, 183, "同じ名前のものがすでにあります"},
    {"another file system", EXDEV, 17, "別のドライブ(ファイルシステム)にあるため移動できません"},
    // Not common: the system's words say more than a guess would.
    {"file too large", EFBIG, 223 /* ERROR_FILE_TOO_LARGE */, nullptr},
    {"input/output error", EIO, 1117 /* ERROR_IO_DEVICE */, nullptr},
    {"too many links", ELOOP, 1921 /* ERROR_CANT_RESOLVE_FILENAME */, nullptr},
};

TEST(SystemReason, CommonCausesAreJapaneseOthersKeepTheSystemsWords) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    if (c.error_number != 0) {
      const std::string system_words = std::generic_category().message(c.error_number);
      const std::string expected = c.japanese ? c.japanese : system_words;
      EXPECT_EQ(errno_reason(c.error_number), expected);
      EXPECT_EQ(system_reason(std::error_code(c.error_number, std::generic_category())), expected);
      EXPECT_EQ(system_reason(std::make_error_code(static_cast<std::errc>(c.error_number))), expected);
      EXPECT_EQ(cause_of_errno(c.error_number).has_value(), c.japanese != nullptr);
    }
    if (c.windows_code != 0) {
      const auto cause = cause_of_windows_error(c.windows_code);
      ASSERT_EQ(cause.has_value(), c.japanese != nullptr);
      if (cause) {
        EXPECT_STREQ(cause_text(*cause), c.japanese);
        // An HRESULT that wraps the code means the same.
        const auto wrapped = cause_of_windows_error(0x80070000UL | c.windows_code);
        ASSERT_TRUE(wrapped.has_value());
        EXPECT_EQ(*wrapped, *cause);
      }
    }
  }
  // Codes that are no error, and HRESULTs of other facilities, are no cause.
  EXPECT_FALSE(cause_of_errno(0).has_value());
  EXPECT_FALSE(cause_of_windows_error(0).has_value());
  EXPECT_FALSE(cause_of_windows_error(0x80040005UL).has_value());  // facility 4, low word 5
}

TEST(SystemReason, EveryCauseHasWordsOfItsOwn) {
  const FailureCause causes[] = {
      FailureCause::NotAFolder, FailureCause::IsAFolder,   FailureCause::NoPermission,
      FailureCause::ReadOnly,   FailureCause::NoSpace,     FailureCause::NotFound,
      FailureCause::NameTooLong, FailureCause::InUse,      FailureCause::Exists,
      FailureCause::OtherFileSystem, FailureCause::NoTrash,
  };
  for (FailureCause a : causes) {
    EXPECT_GT(std::strlen(cause_text(a)), 0u);
    for (FailureCause b : causes) {
      if (a != b) {
        EXPECT_STRNE(cause_text(a), cause_text(b));
      }
    }
  }
}

}  // namespace
}  // namespace arkvane::platform
