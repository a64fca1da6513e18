#include "zip_content_check.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "byte_buffer.h"
#include "deflater.h"
#include "listed_file.h"
#include "pack_failure.h"
#ifndef _WIN32
#include "children.h"
#endif

namespace arkvane::archiver {
namespace {

constexpr size_t kWindow = Deflater::kWindow;
constexpr uint16_t kDeflated = 8;
constexpr size_t kLocalSize = 30;
constexpr size_t kGroupEntries = 256;
// A stored block holding the priming bytes goes before a piece, so that
// libdeflate (which takes no dictionary) sees them as output already made:
// its header is one byte (not final, stored, padding) and LEN, NLEN.
constexpr size_t kPrimingHeader = 5;
// After a piece that is not the last: an empty final block (fixed Huffman,
// end-of-block only), so that the piece's blocks form a whole stream.
constexpr uint8_t kEndBlock[] = {0x03, 0x00};

PackFailure damaged(const std::string& entry, const std::string& what) {
  return PackFailure(Key::Damaged, entry, what);
}

std::string hex32(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "%08" PRIx32, v);
  return s;
}

std::string result_text(libdeflate_result r) {
  switch (r) {
    case LIBDEFLATE_BAD_DATA: return "it is not valid Deflate data";
    case LIBDEFLATE_INSUFFICIENT_SPACE: return "it inflates to more bytes than were packed";
    default: return "it does not inflate (libdeflate result " + std::to_string(static_cast<int>(r)) + ")";
  }
}

void read_fully(NativeFile fd, uint8_t* into, size_t n, uint64_t offset) {
  for (size_t done = 0; done < n;) {
    const int64_t r = read_at(fd, into + done, n - done, offset + done);
    if (r < 0) throw system_failure(last_system_error(), "", "cannot read the written ZIP back");
    if (r == 0) throw damaged("", "the written ZIP ends early");
    done += static_cast<size_t>(r);
  }
}

/// Workers that run jobs while the reader goes on, with the bytes the jobs
/// hold counted against a limit.
class Workers {
 public:
  using Job = std::function<void(libdeflate_decompressor*)>;

  Workers(size_t memory) : memory_(memory), queue_limit_(2 * usable_cores()) {
    const unsigned cores = usable_cores();
#ifndef _WIN32
    StopsBlocked blocked;  // the stop handler runs on the reading thread only
#endif
    for (unsigned i = 0; i < cores; ++i) threads_.emplace_back([this, i, cores] { work(i + 1 == cores); });
  }

  ~Workers() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  /// Waits until `bytes` fit (or nothing else is held) and the workers
  /// have little left to do (reading further ahead only holds memory),
  /// then counts them.
  void reserve(size_t bytes) {
    std::unique_lock lock(m_);
    done_cv_.wait(lock, [&] { return pending_ < queue_limit_ && (held_ == 0 || held_ + bytes <= memory_); });
    held_ += bytes;
  }

  /// Gives back bytes reserved for a job that will not run.
  void release(size_t bytes) {
    {
      std::lock_guard lock(m_);
      held_ -= bytes;
    }
    done_cv_.notify_all();
  }

  /// Runs `job`; the `bytes` reserved for it are given back when it ends.
  void submit(size_t bytes, Job job) {
    {
      std::lock_guard lock(m_);
      queue_.push_back({bytes, std::move(job)});
      ++pending_;
    }
    work_cv_.notify_one();
  }

  void wait_all() {
    std::unique_lock lock(m_);
    done_cv_.wait(lock, [&] { return pending_ == 0; });
  }

 private:
  struct Item {
    size_t bytes;
    Job job;
  };

  void work(bool lowered) {
    if (lowered) lower_this_thread_priority();
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (;;) {
      Item item;
      {
        std::unique_lock lock(m_);
        work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_ && queue_.empty()) break;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      // A job records its own failures; nothing may escape the thread.
      try {
        if (!d) throw std::bad_alloc();
        item.job(d);
      } catch (...) {
      }
      item.job = nullptr;  // its buffers go before the bytes are given back
      {
        std::lock_guard lock(m_);
        held_ -= item.bytes;
        --pending_;
      }
      done_cv_.notify_all();
    }
    libdeflate_free_decompressor(d);
  }

  const size_t memory_;
  const size_t queue_limit_;
  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Item> queue_;
  size_t held_ = 0;
  size_t pending_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

/// The failures found, by the entry's place in the ZIP; the first is thrown.
class Failures {
 public:
  void add(size_t position, std::exception_ptr e) {
    std::lock_guard lock(m_);
    first_.emplace(position, std::move(e));
    any_ = true;
  }
  bool any() const { return any_; }
  void throw_first() {
    std::lock_guard lock(m_);
    if (!first_.empty()) std::rethrow_exception(first_.begin()->second);
  }

 private:
  std::mutex m_;
  std::map<size_t, std::exception_ptr> first_;
  std::atomic<bool> any_{false};
};

/// One entry as the check sees it.
struct Item {
  const CentralEntry* central;
  const ExpectedEntry* expected;
  size_t index;        ///< in `expected`
  uint64_t region_end; ///< where the next entry (or the central directory) begins
};

/// Inflates or checks one entry's whole data held in memory.
void check_whole(libdeflate_decompressor* d, const Item& it, const uint8_t* data, uint64_t packed) {
  const ExpectedEntry& want = *it.expected;
  uint32_t crc;
  if (it.central->method == kDeflated) {
    ByteBuffer out(static_cast<size_t>(want.size));
    size_t used = 0, made = 0;
    const auto r = libdeflate_deflate_decompress_ex(d, data, static_cast<size_t>(packed), out.data(),
                                                    static_cast<size_t>(want.size), &used, &made);
    if (r != LIBDEFLATE_SUCCESS) throw damaged(want.name, "its data in the ZIP is broken: " + result_text(r));
    if (made != want.size)
      throw damaged(want.name, "its data in the ZIP inflates to " + std::to_string(made) + " bytes, " +
                                   std::to_string(want.size) + " were packed");
    if (used != packed) throw damaged(want.name, "its Deflate stream in the ZIP ends before its data does");
    crc = crc32_of(0, out.data(), made);
  } else {
    if (packed != want.size)
      throw damaged(want.name, "stored with " + std::to_string(packed) + " bytes, " + std::to_string(want.size) +
                                   " were packed");
    crc = crc32_of(0, data, static_cast<size_t>(packed));
  }
  if (crc != want.crc)
    throw damaged(want.name, "CRC32 of its data in the ZIP " + hex32(crc) + ", of the file when it was read " +
                                 hex32(want.crc));
}

/// A part of a large entry's data, checked on its own.
struct Span {
  uint64_t at = 0;          ///< where its packed bytes lie in the ZIP
  uint64_t packed = 0;
  uint64_t size = 0;
  uint64_t file_offset = 0; ///< where it begins in the file
  bool last = false;
  // Results
  uint32_t crc = 0;
  uint32_t tail_crc = 0;     ///< its last kWindow bytes as inflated
  uint32_t priming_crc = 0;  ///< the bytes that primed it
  size_t priming = 0;
};

/// A large entry: its spans, checked in parallel, then joined.
struct Large {
  Item item;
  size_t position = 0;  ///< in the ZIP's order
  bool deflated = false;
  std::vector<Span> spans;
};

void check_span(libdeflate_decompressor* d, const Large& large, Span& s, ByteBuffer& in, const PrimingSource& prime) {
  const ExpectedEntry& want = *large.item.expected;
  if (!large.deflated) {
    s.crc = crc32_of(0, in.data(), static_cast<size_t>(s.packed));
    return;
  }
  const size_t priming = static_cast<size_t>(std::min<uint64_t>(kWindow, s.file_offset));
  uint8_t* start = in.data() + kWindow + kPrimingHeader - (priming ? priming + kPrimingHeader : 0);
  if (priming) {
    start[0] = 0x00;
    start[1] = static_cast<uint8_t>(priming & 0xFF);
    start[2] = static_cast<uint8_t>(priming >> 8);
    start[3] = static_cast<uint8_t>(~priming & 0xFF);
    start[4] = static_cast<uint8_t>((~priming >> 8) & 0xFF);
    prime(large.item.index, s.file_offset - priming, start + kPrimingHeader, priming);
    s.priming_crc = crc32_of(0, start + kPrimingHeader, priming);
    s.priming = priming;
  }
  const size_t body = static_cast<size_t>(s.packed) + (s.last ? 0 : sizeof kEndBlock);
  if (!s.last) std::copy(std::begin(kEndBlock), std::end(kEndBlock), in.data() + kWindow + kPrimingHeader + s.packed);
  const size_t in_n = (in.data() + kWindow + kPrimingHeader - start) + body;
  ByteBuffer out(priming + static_cast<size_t>(s.size));
  size_t used = 0, made = 0;
  const auto r = libdeflate_deflate_decompress_ex(d, start, in_n, out.data(), out.capacity(), &used, &made);
  const std::string where =
      large.spans.size() > 1 ? " (the piece at byte " + std::to_string(s.file_offset) + ")" : std::string();
  if (r != LIBDEFLATE_SUCCESS) throw damaged(want.name, "its data in the ZIP is broken: " + result_text(r) + where);
  if (made != out.capacity())
    throw damaged(want.name, "its data in the ZIP inflates to " + std::to_string(made - priming) + " bytes, " +
                                 std::to_string(s.size) + " were packed" + where);
  if (used != in_n) throw damaged(want.name, "its Deflate stream in the ZIP ends early" + where);
  s.crc = crc32_of(0, out.data() + priming, static_cast<size_t>(s.size));
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(kWindow, s.size));
  s.tail_crc = crc32_of(0, out.data() + out.capacity() - tail, tail);
}

/// After its spans: the entry's CRC32 from theirs, and (for pieces) every
/// piece primed with what the one before it inflated to.
void join_spans(const Large& large) {
  const ExpectedEntry& want = *large.item.expected;
  uint32_t crc = 0;
  uint64_t size = 0;
  for (size_t k = 0; k < large.spans.size(); ++k) {
    const Span& s = large.spans[k];
    if (k > 0 && large.deflated && s.priming_crc != large.spans[k - 1].tail_crc)
      throw damaged(want.name, "its pieces in the ZIP do not join up at byte " + std::to_string(s.file_offset) +
                                   " (the file changed, or a piece is out of place)");
    crc = k == 0 ? s.crc : crc32_join(crc, s.crc, s.size);
    size += s.size;
  }
  if (size != want.size)
    throw damaged(want.name, "its pieces in the ZIP add up to " + std::to_string(size) + " bytes, " +
                                 std::to_string(want.size) + " were packed");
  if (crc != want.crc)
    throw damaged(want.name, "CRC32 of its data in the ZIP " + hex32(crc) + ", of the file when it was read " +
                                 hex32(want.crc));
}

/// The spans of a large entry: its pieces as written, or (stored data, one
/// Deflate stream) the one stream or chunks of the stored bytes.
std::vector<Span> spans_of(const Item& it, uint64_t data_at, bool deflated, size_t chunk) {
  const ExpectedEntry& want = *it.expected;
  const uint64_t packed = it.central->compressed_size;
  std::vector<Span> spans;
  if (deflated && !want.pieces.empty()) {
    uint64_t at = data_at, offset = 0, total = 0;
    for (size_t k = 0; k < want.pieces.size(); ++k) {
      Span s;
      s.at = at;
      s.packed = want.pieces[k].packed;
      s.size = want.pieces[k].size;
      s.file_offset = offset;
      s.last = k + 1 == want.pieces.size();
      if (!s.last && s.size < kWindow) throw damaged(want.name, "a piece is shorter than the Deflate window");
      at += s.packed;
      offset += s.size;
      total += s.packed;
      spans.push_back(s);
    }
    if (total != packed)
      throw damaged(want.name, "its pieces add up to " + std::to_string(total) + " bytes of the ZIP, its header says " +
                                   std::to_string(packed));
  } else if (deflated) {
    Span s;
    s.at = data_at;
    s.packed = packed;
    s.size = want.size;
    s.last = true;
    spans.push_back(s);
  } else {
    if (packed != want.size)
      throw damaged(want.name, "stored with " + std::to_string(packed) + " bytes, " + std::to_string(want.size) +
                                   " were packed");
    for (uint64_t off = 0; off < packed; off += chunk) {
      Span s;
      s.at = data_at + off;
      s.packed = s.size = std::min<uint64_t>(chunk, packed - off);
      s.file_offset = off;
      s.last = off + s.packed == packed;
      spans.push_back(s);
    }
  }
  return spans;
}

}  // namespace

void check_zip_contents(NativeFile fd, const std::vector<ExpectedEntry>& expected, const PrimingSource& prime,
                        const ContentCheckLimits& limits) {
  const std::vector<CentralEntry> central = read_central_directory(fd);
  const ZipEnd end = read_zip_end(fd);
  std::unordered_map<std::string, size_t> by_name;
  by_name.reserve(expected.size());
  for (size_t i = 0; i < expected.size(); ++i) by_name.emplace(expected[i].name, i);

  // The entries in the order they lie in the file, each with where the next begins.
  std::vector<Item> items;
  items.reserve(central.size());
  for (const auto& c : central) {
    const auto it = by_name.find(c.name);
    if (it == by_name.end()) throw damaged(c.name, "the entry is in the ZIP but not in the folder");
    items.push_back({&c, &expected[it->second], it->second, 0});
  }
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.central->local_header_offset < b.central->local_header_offset; });
  for (size_t i = 0; i < items.size(); ++i)
    items[i].region_end = i + 1 < items.size() ? items[i + 1].central->local_header_offset : end.directory_offset;

  Failures failures;
  std::deque<Large> large;  // stable addresses while the workers fill their spans
  {
    Workers workers(limits.memory);
    size_t i = 0;
    while (i < items.size() && !failures.any()) {
      const size_t position = i;
      try {
        const Item& first = items[i];
        const auto small = [&](const Item& it) {
          return it.central->compressed_size <= limits.group && it.expected->size <= limits.group;
        };
        if (small(first)) {
          // A run of small entries, read in one piece from the first local
          // header to the end of the last entry's room.
          size_t n = 0;
          uint64_t bytes = 0;
          while (i + n < items.size() && n < kGroupEntries && bytes < limits.group && small(items[i + n])) {
            bytes += items[i + n].region_end - items[i + n].central->local_header_offset + items[i + n].expected->size;
            ++n;
          }
          const uint64_t from = first.central->local_header_offset, to = items[i + n - 1].region_end;
          if (to < from) throw damaged(first.expected->name, "the entries overlap in the ZIP");
          const size_t hold = static_cast<size_t>(to - from) + static_cast<size_t>(bytes);
          workers.reserve(hold);
          auto region = std::make_shared<ByteBuffer>(static_cast<size_t>(to - from));
          try {
            read_fully(fd, region->data(), static_cast<size_t>(to - from), from);
          } catch (...) {
            workers.release(hold);
            throw;
          }
          workers.submit(hold, [&, region, from, start = i, n](libdeflate_decompressor* d) {
            for (size_t k = start; k < start + n; ++k) {
              const Item& it = items[k];
              try {
                const uint64_t local = it.central->local_header_offset - from;
                const uint8_t* h = region->data() + local;
                if (it.region_end - it.central->local_header_offset < kLocalSize ||
                    (h[0] | h[1] << 8 | h[2] << 16 | static_cast<uint32_t>(h[3]) << 24) != 0x04034b50)
                  throw damaged(it.expected->name, "its local header is missing");
                const uint64_t data = local + kLocalSize + (h[26] | h[27] << 8) + (h[28] | h[29] << 8);
                if (data + it.central->compressed_size > it.region_end - from)
                  throw damaged(it.expected->name, "its data runs past where the next entry begins");
                check_whole(d, it, region->data() + data, it.central->compressed_size);
              } catch (...) {
                failures.add(k, std::current_exception());
                return;
              }
            }
          });
          i += n;
          continue;
        }
        // A large entry: in spans, each read as the reading gets to it.
        const uint64_t data_at = data_offset(fd, *first.central);
        if (data_at + first.central->compressed_size > first.region_end)
          throw damaged(first.expected->name, "its data runs past where the next entry begins");
        Large& l = large.emplace_back();
        l.item = first;
        l.position = position;
        l.deflated = first.central->method == kDeflated;
        l.spans = spans_of(first, data_at, l.deflated, limits.chunk);
        for (Span& s : l.spans) {
          if (failures.any()) break;
          const size_t in_n = kWindow + kPrimingHeader + static_cast<size_t>(s.packed) + sizeof kEndBlock;
          const size_t hold = in_n + (l.deflated ? kWindow + static_cast<size_t>(s.size) : 0);
          workers.reserve(hold);
          auto in = std::make_shared<ByteBuffer>(in_n);
          uint8_t* into = l.deflated ? in->data() + kWindow + kPrimingHeader : in->data();
          try {
            read_fully(fd, into, static_cast<size_t>(s.packed), s.at);
          } catch (...) {
            workers.release(hold);
            throw;
          }
          workers.submit(hold, [&, in, &span = s, &entry = l, position](libdeflate_decompressor* d) {
            try {
              check_span(d, entry, span, *in, prime);
            } catch (...) {
              failures.add(position, std::current_exception());
            }
          });
        }
        ++i;
      } catch (...) {
        failures.add(position, std::current_exception());
        break;
      }
    }
    workers.wait_all();
  }
  if (!failures.any())
    for (const Large& l : large) try {
        join_spans(l);
      } catch (...) {
        failures.add(l.position, std::current_exception());
      }
  failures.throw_first();
}

}  // namespace arkvane::archiver
