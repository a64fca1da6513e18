#include "platform/system_reason.h"

#include <cerrno>

#ifdef _WIN32
#include "platform/windows_error.h"
#endif

namespace arkvane::platform {
namespace {

/// One cause: its words, the errno values and the Windows error codes that
/// mean it (0 ends a list: neither is ever an error). Windows codes are
/// written as numbers so that the table is the same on every system
/// (winerror.h names them in the comments).
struct CauseRow {
  FailureCause cause;
  const char* text;
  int errnos[3];
  unsigned long windows_codes[3];
};

const CauseRow CAUSES[] = {
    {FailureCause::NotAFolder, "フォルダではありません", {ENOTDIR},
     {267 /* ERROR_DIRECTORY */}},
    {FailureCause::IsAFolder, "ファイルではなくフォルダです", {EISDIR},
     {336 /* ERROR_DIRECTORY_NOT_SUPPORTED */}},
    {FailureCause::NoPermission, "アクセスする権限がありません", {EACCES, EPERM},
     {5 /* ERROR_ACCESS_DENIED */}},
    {FailureCause::ReadOnly, "読み取り専用の場所のため書き込めません", {EROFS},
     {19 /* ERROR_WRITE_PROTECT */}},
    {FailureCause::NoSpace, "空き容量が不足しています",
     {ENOSPC,
#ifdef EDQUOT
      EDQUOT
#endif
     },
     {39 /* ERROR_HANDLE_DISK_FULL */, 112 /* ERROR_DISK_FULL */,
      1295 /* ERROR_DISK_QUOTA_EXCEEDED */}},
    {FailureCause::NotFound, "見つかりません", {ENOENT},
     {2 /* ERROR_FILE_NOT_FOUND */, 3 /* ERROR_PATH_NOT_FOUND */, 15 /* ERROR_INVALID_DRIVE */}},
    {FailureCause::NameTooLong, "名前またはパスが長すぎます", {ENAMETOOLONG},
     {111 /* ERROR_BUFFER_OVERFLOW: "the file name is too long" */,
      206 /* ERROR_FILENAME_EXCED_RANGE */}},
    {FailureCause::InUse, "ほかのプログラムが使用中です",
     {EBUSY,
#ifdef ETXTBSY
      ETXTBSY
#endif
     },
     {32 /* ERROR_SHARING_VIOLATION */, 33 /* ERROR_LOCK_VIOLATION */,
      1224 /* ERROR_USER_MAPPED_FILE */}},
    {FailureCause::Exists, "同じ名前のものがすでにあります", {EEXIST},
     {80 /* ERROR_FILE_EXISTS */, 183 /* ERROR_ALREADY_EXISTS */}},
    {FailureCause::OtherFileSystem, "別のドライブ(ファイルシステム)にあるため移動できません", {EXDEV},
     {17 /* ERROR_NOT_SAME_DEVICE */}},
    {FailureCause::NoTrash, "この場所(ドライブやマウント先)にはゴミ箱がありません", {}, {}},
};

const CauseRow& row_of(FailureCause cause) {
  for (const CauseRow& row : CAUSES)
    if (row.cause == cause) return row;
  return CAUSES[0];  // every cause has its row
}

}  // namespace

const char* cause_text(FailureCause cause) { return row_of(cause).text; }

std::optional<FailureCause> cause_of_errno(int error_number) {
  for (const CauseRow& row : CAUSES)
    for (int e : row.errnos)
      if (e != 0 && e == error_number) return row.cause;
  return std::nullopt;
}

std::optional<FailureCause> cause_of_windows_error(unsigned long code) {
  // HRESULT_FROM_WIN32: severity 1, facility 7, the code in the low word.
  if ((code & 0xFFFF0000UL) == 0x80070000UL) code &= 0xFFFFUL;
  for (const CauseRow& row : CAUSES)
    for (unsigned long c : row.windows_codes)
      if (c != 0 && c == code) return row.cause;
  return std::nullopt;
}

std::string errno_reason(int error_number) {
  if (auto cause = cause_of_errno(error_number)) return cause_text(*cause);
  return std::generic_category().message(error_number);
}

std::string system_reason(const std::error_code& ec) {
#ifdef _WIN32
  if (ec.category() == std::system_category() || ec.category() == windows_category())
    return windows_reason(static_cast<unsigned long>(ec.value()));
  if (ec.category() == std::generic_category()) return errno_reason(ec.value());
  return ec.message();
#else
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return errno_reason(ec.value());
  return ec.message();
#endif
}

#ifdef _WIN32
std::string windows_reason(unsigned long code) {
  if (auto cause = cause_of_windows_error(code)) return cause_text(*cause);
  return windows_error_text(code);
}
#endif

}  // namespace arkvane::platform
