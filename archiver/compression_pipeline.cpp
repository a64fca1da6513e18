#include "compression_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "byte_buffer.h"
#include "deflater.h"
#include "listed_file.h"
#include "pack_failure.h"
#ifndef _WIN32
#include "children.h"
#endif

namespace arkvane::archiver {
namespace {

// Samples decide for files from this size on (below it, compressing the
// whole file costs little more than the samples).
constexpr uint64_t kSampleFrom = 1u << 20;
constexpr size_t kSampleWindow = 64u << 10;
// A group of small entries closes at this many bytes or entries.
constexpr uint64_t kGroupBytes = 2u << 20;
constexpr size_t kGroupEntries = 256;

using FileHandle = FileCloser;

/// Test seam: ARKVANE_7Z_TEST_DAMAGE_DEFLATE=N changes one byte in the
/// middle of the N-th Deflate output handed to the sink (a whole file's
/// stream, or a piece of a large one), after its CRC32 was taken from the
/// file, as a faulty compressor or a wrong join would; the read-back must
/// catch it. 0 when unset.
unsigned damage_deflate_for_test() {
  const char* v = std::getenv("ARKVANE_7Z_TEST_DAMAGE_DEFLATE");
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 0;
}

/// Opens a listed file (listed_file.h), shared by the pieces of a large one.
std::shared_ptr<FileHandle> open_listed(const SourceEntry& e) {
  return std::make_shared<FileHandle>(open_listed_file(e));
}

/// Reads up to n bytes at `offset`; fewer only at the end of the file.
size_t read_fully(NativeFile fd, uint8_t* into, size_t n, uint64_t offset, const std::string& entry) {
  size_t done = 0;
  while (done < n) {
    const int64_t r = read_at(fd, into + done, n - done, offset + done);
    if (r < 0) throw system_failure(last_system_error(), entry, "cannot read the file");
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

PackFailure shrank(const SourceEntry& e, uint64_t at) {
  return PackFailure(Key::Damaged, e.name,
                     "the file shrank while it was packed (" + std::to_string(e.size) +
                         " bytes when listed, it ended at " + std::to_string(at) + ")");
}

/// After the last byte was read: the file ends where it ended when listed,
/// and nobody wrote to it meanwhile (its modification time is the one the
/// ZIP records).
void expect_end(NativeFile fd, const SourceEntry& e) {
  uint8_t extra;
  if (read_fully(fd, &extra, 1, e.size, e.name) != 0)
    throw PackFailure(Key::Damaged, e.name,
                      "the file grew while it was packed (" + std::to_string(e.size) +
                          " bytes when listed)");
  expect_unchanged(fd, e);
}

struct Output {
  size_t index = 0;
  bool deflated = false;
  uint32_t crc = 0;
  uint64_t size = 0;
  ByteBuffer data;
};

/// A unit of work: a group of whole entries, or one piece of a large file.
struct Task {
  enum class Kind { Group, Piece };
  Kind kind = Kind::Group;
  size_t first = 0;  ///< entry index (the file, for a piece)
  size_t count = 0;  ///< entries in a group
  std::shared_ptr<FileHandle> file;
  uint64_t offset = 0, length = 0;
  bool first_piece = false, last_piece = false, deflate = true;

  size_t reserved = 0;  ///< memory counted for this task
  bool done = false;
  std::exception_ptr failure;
  std::vector<Output> outputs;

  size_t held() const {
    size_t n = 0;
    for (const auto& o : outputs) n += o.data.capacity();
    return n;
  }
};

std::vector<std::pair<const uint8_t*, size_t>> sample_windows(const uint8_t* data, size_t n) {
  const size_t w = std::min(kSampleWindow, n);
  return {{data, w}, {data + (n - w) / 2, w}, {data + (n - w) / 4 * 3, w}};
}

void run_group(Task& t, const std::vector<SourceEntry>& entries, Deflater& deflater) {
  for (size_t i = t.first; i < t.first + t.count; ++i) {
    const SourceEntry& e = entries[i];
    Output o;
    o.index = i;
    if (e.kind == SourceEntry::Kind::Symlink) {
      o.data = ByteBuffer(e.link_target.size());
      std::copy(e.link_target.begin(), e.link_target.end(), o.data.data());
      o.data.set_size(e.link_target.size());
      o.size = e.link_target.size();
      o.crc = crc32_of(0, o.data.data(), o.data.size());
    } else if (e.kind == SourceEntry::Kind::File) {
      const auto file = open_listed(e);
      ByteBuffer in(e.size);
      const size_t got = read_fully(file->get(), in.data(), e.size, 0, e.name);
      if (got < e.size) throw shrank(e, got);
      expect_end(file->get(), e);
      in.set_size(got);
      o.size = got;
      o.crc = crc32_of(0, in.data(), got);
      const bool store =
          got >= kSampleFrom && deflater.looks_incompressible(sample_windows(in.data(), got));
      ByteBuffer packed = store ? ByteBuffer() : deflater.compress_whole(in.data(), got);
      o.deflated = packed.size() > 0;
      o.data = o.deflated ? std::move(packed) : std::move(in);
    }
    t.outputs.push_back(std::move(o));
  }
}

void run_piece(Task& t, const std::vector<SourceEntry>& entries, Deflater& deflater) {
  const SourceEntry& e = entries[t.first];
  const size_t dict = t.deflate && !t.first_piece ? static_cast<size_t>(std::min<uint64_t>(Deflater::kWindow, t.offset)) : 0;
  const size_t len = static_cast<size_t>(t.length);
  ByteBuffer in(dict + len);
  const size_t got = read_fully(t.file->get(), in.data(), dict + len, t.offset - dict, e.name);
  if (got < dict + len) throw shrank(e, t.offset - dict + got);
  if (t.last_piece) expect_end(t.file->get(), e);
  in.set_size(got);
  Output o;
  o.index = t.first;
  o.size = len;
  o.crc = crc32_of(0, in.data() + dict, len);
  if (t.deflate) {
    o.deflated = true;
    o.data = deflater.deflate_piece(in.data(), dict, in.data() + dict, len, t.last_piece);
  } else {
    o.data = std::move(in);
  }
  t.outputs.push_back(std::move(o));
}

class Pipeline {
 public:
  Pipeline(const std::vector<SourceEntry>& entries, EntrySink& sink, const PipelineLimits& limits)
      : entries_(entries), sink_(sink), limits_(limits) {}

  ~Pipeline() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    work_cv_.notify_all();
    budget_cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void run() {
    const unsigned cores = usable_cores();
    {
      // Only this thread takes SIGTERM and friends: the stop handler then
      // never runs while this thread is registering a file for it.
#ifndef _WIN32
      StopsBlocked blocked;
#endif
      for (unsigned i = 0; i < cores; ++i) threads_.emplace_back([this, i, cores] { work(i + 1 == cores); });
      threads_.emplace_back([this] { feed(); });
    }
    write_in_order();
  }

 private:
  void work(bool lowered) {
    if (lowered) lower_this_thread_priority();
    std::unique_ptr<Deflater> deflater;
    for (;;) {
      Task* t;
      {
        std::unique_lock lock(m_);
        work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        t = queue_.front();
        queue_.pop_front();
      }
      try {
        if (!deflater) deflater = std::make_unique<Deflater>();
        if (t->kind == Task::Kind::Group) run_group(*t, entries_, *deflater);
        else run_piece(*t, entries_, *deflater);
      } catch (...) {
        t->failure = std::current_exception();
        t->outputs.clear();
      }
      {
        std::lock_guard lock(m_);
        const size_t held = std::min(t->held(), t->reserved);
        used_ -= t->reserved - held;
        t->reserved = held;
        t->done = true;
      }
      done_cv_.notify_all();
      budget_cv_.notify_all();
    }
  }

  /// Waits until `bytes` fit in the memory limit (a task larger than the
  /// limit runs alone). False when the work stops.
  bool reserve(size_t bytes) {
    std::unique_lock lock(m_);
    budget_cv_.wait(lock, [&] { return stop_ || used_ == 0 || used_ + bytes <= limits_.memory; });
    if (stop_) return false;
    used_ += bytes;
    return true;
  }

  void submit(std::unique_ptr<Task> t, bool to_workers) {
    {
      std::lock_guard lock(m_);
      if (to_workers) queue_.push_back(t.get());
      ordered_.push_back(std::move(t));
    }
    if (to_workers) work_cv_.notify_one();
    else done_cv_.notify_all();
  }

  /// A failure found while planning: it takes its place in the order, and
  /// nothing after it is planned.
  void submit_failure(size_t index, std::exception_ptr failure) {
    auto t = std::make_unique<Task>();
    t->first = index;
    t->done = true;
    t->failure = std::move(failure);
    submit(std::move(t), false);
  }

  void feed() {
    size_t i = 0;
    try {
      while (i < entries_.size()) {
        const SourceEntry& e = entries_[i];
        const bool file = e.kind == SourceEntry::Kind::File;
        if (file && e.size > limits_.whole_limit) {
          if (!feed_pieces(i)) break;
          ++i;
          continue;
        }
        auto t = std::make_unique<Task>();
        t->first = i;
        uint64_t bytes = 0;
        if (file && e.size > limits_.small) {
          t->count = 1;
          bytes = e.size;
        } else {
          while (i + t->count < entries_.size() && t->count < kGroupEntries && bytes < kGroupBytes) {
            const SourceEntry& g = entries_[i + t->count];
            if (g.kind == SourceEntry::Kind::File && g.size > limits_.small) break;
            bytes += g.size;
            ++t->count;
          }
        }
        // Input, and output up to the Deflate bound (a little over the input).
        t->reserved = static_cast<size_t>(2 * bytes + bytes / 64 + 1024 * t->count);
        if (!reserve(t->reserved)) break;
        i += t->count;
        submit(std::move(t), true);
      }
    } catch (...) {
      submit_failure(i, std::current_exception());
    }
    {
      std::lock_guard lock(m_);
      fed_ = true;
    }
    done_cv_.notify_all();
  }

  /// Plans the pieces of one large file; false when the work stops.
  bool feed_pieces(size_t index) {
    const SourceEntry& e = entries_[index];
    const auto file = open_listed(e);
    // Decide by samples whether the file is worth compressing.
    if (!sampler_) sampler_ = std::make_unique<Deflater>(1);
    ByteBuffer sample(3 * kSampleWindow);
    std::vector<std::pair<const uint8_t*, size_t>> windows;
    for (int k = 0; k < 3; ++k) {
      const uint64_t at = (e.size - kSampleWindow) / 4 * (k == 0 ? 0 : k == 1 ? 2 : 3);
      uint8_t* into = sample.data() + k * kSampleWindow;
      windows.emplace_back(into, read_fully(file->get(), into, kSampleWindow, at, e.name));
    }
    const bool deflate = !sampler_->looks_incompressible(windows);
    for (uint64_t off = 0; off < e.size; off += limits_.piece) {
      auto t = std::make_unique<Task>();
      t->kind = Task::Kind::Piece;
      t->first = index;
      t->file = file;
      t->offset = off;
      t->length = std::min<uint64_t>(limits_.piece, e.size - off);
      t->first_piece = off == 0;
      t->last_piece = off + t->length == e.size;
      t->deflate = deflate;
      t->reserved = static_cast<size_t>(2 * t->length + Deflater::kWindow + (64u << 10));
      if (!reserve(t->reserved)) return false;
      submit(std::move(t), true);
    }
    return true;
  }

  void write_in_order() {
    uint32_t crc = 0;
    uint64_t size = 0;
    unsigned deflated_outputs = 0;
    const unsigned damage_at = damage_deflate_for_test();
    for (;;) {
      std::unique_ptr<Task> t;
      {
        std::unique_lock lock(m_);
        done_cv_.wait(lock, [&] { return (!ordered_.empty() && ordered_.front()->done) || (ordered_.empty() && fed_); });
        if (ordered_.empty()) return;
        t = std::move(ordered_.front());
        ordered_.pop_front();
      }
      if (t->failure) std::rethrow_exception(t->failure);
      for (Output& o : t->outputs) {
        if (t->kind == Task::Kind::Group || t->first_piece) {
          sink_.begin(o.index, o.deflated);
          crc = o.crc;
          size = o.size;
        } else {
          crc = crc32_join(crc, o.crc, o.size);
          size += o.size;
        }
        if (o.deflated && ++deflated_outputs == damage_at && o.data.size() > 0)
          o.data.data()[o.data.size() / 2] ^= 0x01;
        sink_.data(o.data.data(), o.data.size(), o.size);
        if (t->kind == Task::Kind::Group || t->last_piece) sink_.end(crc, size);
      }
      {
        std::lock_guard lock(m_);
        used_ -= t->reserved;
      }
      budget_cv_.notify_all();
    }
  }

  const std::vector<SourceEntry>& entries_;
  EntrySink& sink_;
  const PipelineLimits limits_;
  std::unique_ptr<Deflater> sampler_;  // the feeder's

  std::mutex m_;
  std::condition_variable work_cv_, done_cv_, budget_cv_;
  std::deque<Task*> queue_;                   // waiting for a worker
  std::deque<std::unique_ptr<Task>> ordered_; // waiting for the writer, in order
  size_t used_ = 0;
  bool fed_ = false;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

void compress_in_order(const std::vector<SourceEntry>& entries, EntrySink& sink,
                       const PipelineLimits& limits) {
  Pipeline p(entries, sink, limits);
  p.run();
}

}  // namespace arkvane::archiver
