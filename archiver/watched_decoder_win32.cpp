// The in-process decoders on Windows: the extraction runs in this process
// (there is no fork), watched by a thread that ends the whole process when
// it stalls.
#include <windows.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "decoders.h"
#include "libarchive_extraction.h"
#include "unarr_reader.h"
#include "win32_text.h"

namespace arkvane::archiver {
namespace {

/// Watches an extraction running on the thread that creates it. When its
/// progress counter (headers, data written, and input read further into the
/// archive) stands still for the limit, the thread is suspended
/// (it never runs again), the file it writes is closed, the error line is
/// written, `abandon` runs and the process ends with exit code 2. A second
/// thread ends the process anyway ten seconds later, should the clean-up
/// hang on a lock the suspended thread held.
class StallWatchdog {
 public:
  StallWatchdog(ExtractionStatus& status, std::chrono::milliseconds limit, const ProgressSink& progress,
                const std::function<void()>& abandon, const std::string& error_line)
      : status_(status), limit_(limit), progress_(progress), abandon_(abandon),
        error_line_(console_text(error_line + "\n")) {
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &worker_, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    stalled_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    backstop_ = std::thread([this] {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return done_; });
      if (!gave_up_) return;
      lock.unlock();
      if (::WaitForSingleObject(stalled_, 10000) == WAIT_TIMEOUT) ::TerminateProcess(::GetCurrentProcess(), 2);
    });
    watcher_ = std::thread([this] { watch(); });
  }

  ~StallWatchdog() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
    backstop_.join();
    ::CloseHandle(stalled_);
    ::CloseHandle(worker_);
  }

  StallWatchdog(const StallWatchdog&) = delete;
  StallWatchdog& operator=(const StallWatchdog&) = delete;

 private:
  void watch() {
    using Clock = std::chrono::steady_clock;
    uint64_t seen = status_.progress.load();
    auto last_change = Clock::now();
    std::unique_lock lock(m_);
    while (!cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return done_; })) {
      if (progress_) progress_(status_.bytes.load());
      const uint64_t now = status_.progress.load();
      if (now != seen) {
        seen = now;
        last_change = Clock::now();
      } else if (Clock::now() - last_change > limit_) {
        gave_up_ = true;
        done_ = true;
        lock.unlock();
        cv_.notify_all();  // arms the backstop
        give_up();
      }
    }
  }

  [[noreturn]] void give_up() {
    ::SuspendThread(worker_);
    const NativeFile open = status_.open_file.exchange(kNoFile);
    if (open != kNoFile) ::CloseHandle(open);
    // The reason first: a line about what the clean-up could not remove
    // comes after it.
    DWORD written;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), error_line_.data(), static_cast<DWORD>(error_line_.size()),
                &written, nullptr);
    try {
      if (abandon_) abandon_();
    } catch (...) {
    }
    ::SetEvent(stalled_);
    ::TerminateProcess(::GetCurrentProcess(), 2);
    for (;;) ::Sleep(INFINITE);
  }

  ExtractionStatus& status_;
  std::chrono::milliseconds limit_;
  const ProgressSink& progress_;
  const std::function<void()>& abandon_;
  std::string error_line_;
  HANDLE worker_ = nullptr;
  HANDLE stalled_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool gave_up_ = false;
  std::thread backstop_;
  std::thread watcher_;
};

std::string seconds(std::chrono::milliseconds d) {
  char s[32];
  std::snprintf(s, sizeof s, "%.0f", d.count() / 1000.0);
  return s;
}

}  // namespace

std::vector<std::string> entry_names_utf8(struct archive_entry* e) {
  std::vector<std::string> names;
  if (const char* u = archive_entry_pathname_utf8(e)) names.emplace_back(u);
  if (const wchar_t* w = archive_entry_pathname_w(e)) {
    const std::string from_wide = utf8(w);
    if (names.empty() || names.front() != from_wide) names.push_back(from_wide);
  }
  return names;
}

DecodeResult decode_watched(InProcessDecoder which, const RarListing& listing, const ExtractionPlan& plan,
                            const std::string& folder, uint64_t room, std::chrono::milliseconds stall_limit,
                            const ProgressSink& progress, const std::function<void()>& abandon,
                            const std::string& source) {
  DecodeResult res;
  ExtractionStatus status{};
  int rc;
  {
    const std::string line = std::string("ERROR: ") + key_word(ErrorKey::Damaged) +
                             ": : " + decoder_name(which) + " stopped making progress (it neither read nor wrote anything for " +
                             seconds(stall_limit) + " s); the extraction was stopped: " + source;
    StallWatchdog watchdog(status, stall_limit, progress, abandon, line);
    try {
      auto reader = which == InProcessDecoder::Libarchive ? make_libarchive_reader(listing, &status)
                                                          : make_unarr_reader(listing, &status);
      rc = run_extraction(*reader, &status, listing, plan, folder, room);
    } catch (const std::exception& ex) {
      status.key = static_cast<int>(ErrorKey::Damaged);
      std::snprintf(status.what, sizeof status.what, "%s", ex.what());
      rc = kChildFailed;
    }
  }
  if (rc == kChildOk) {
    res.extracted = true;
    res.contents_verified = true;
  } else {
    res.finding = Finding{static_cast<ErrorKey>(status.key), status.entry, status.what};
  }
  return res;
}

}  // namespace arkvane::archiver
