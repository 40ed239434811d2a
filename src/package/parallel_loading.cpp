#include "package/parallel_loading.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <memory>
#include <new>
#include <vector>

#include "package/object_conversion.h"

uint32_t loadingRangeForTests = 0;
uint32_t partsLoadedInParallel = 0;

namespace {

constexpr uint64_t kRange = 1u << 20;    // the unit of work: small enough to share out evenly
constexpr unsigned kMostThreads = 8;     // more did not load faster: the page faults set the pace
constexpr uint64_t kPiece = 256u << 10;  // read at a time, then walked and converted while in the cache
constexpr uint64_t kNone = UINT64_MAX;
constexpr unsigned kTrustAfter = 32;     // plausible headers in a row before a walk that guessed converts

uint64_t RangeSize() { return loadingRangeForTests != 0 ? loadingRangeForTests : kRange; }

// Tests run several threads on any machine.
unsigned MostThreads() { return loadingRangeForTests != 0 ? 4 : std::min(UsableProcessors(), kMostThreads); }

// The part is cut into ranges, each a multiple of 512 bytes (so that one
// 64-bit word of the object-start bits belongs to one range), which the
// threads take one by one, in three steps:
//
// 1. Read a range and walk its headers from the range's start, as if an
//    object started there: a guess, except for the first range. Where the
//    walk meets a header that cannot be one, it starts again 8 bytes on.
//    While it guesses, the walk also starts again at a header of a kind
//    other than binary, array or frame. After kTrustAfter headers in a row,
//    it trusts itself: it converts each object it meets from there on (one
//    that runs past the range's end excepted), while the bytes are in the
//    cache, and fails on any header or object it cannot take. A pointer is
//    then only checked to land on an 8-byte unit of the part, and noted.
// 2. One thread, the one that ends the last step 1, follows the true chain
//    of objects from the part's start into each range until it meets an
//    object start of that range's last walk: from there on both walks are
//    the same, so only the starts before it are mended. The loading fails
//    when the true chain refuses a header, or meets the walk only after
//    its first converted object (what the walk converted may then be no
//    object at all).
// 3. Each range converts the true objects that step 1 left (those before
//    the first converted one, and the one running past the end), checking
//    their pointers against the object starts, now complete, and checks
//    that every pointer noted in its part of the bits landed on one.
//
// Any failure leaves it to the caller to load the part afresh. Otherwise the
// heap image is the one loading in one pass makes: the same bytes read into
// the same places, each object converted once by the same steps.
class ParallelLoad {
 public:
  ParallelLoad(int fd, Offset base, uint32_t size, uint32_t partOffset, uint64_t readFrom, uint64_t range)
      : fd_(fd), base_(base), size_(size), partOffset_(partOffset), readFrom_(readFrom),
        ranges_((size + range - 1) / range), starts_(ZeroedBits(size)), targets_(ZeroedBits(size)) {
    for (size_t i = 0; i < ranges_.size(); i++) {
      ranges_[i].start = i * range;
      ranges_[i].end = std::min<uint64_t>(ranges_[i].start + range, size);
    }
    readsLeft_ = ranges_.size();
    finishesLeft_ = ranges_.size();
  }

  // Lets the helpers start: not before the main thread has made them all,
  // since their page faults slow the making of the next ones down.
  void Go() {
    go_.store(true);
    go_.notify_all();
  }

  // Each thread's part: take ranges through step 1 while any are left, then
  // through step 3; the thread that ends the last step 1 takes step 2.
  void Work() {
    while (!go_.load()) go_.wait(false);
    for (size_t i; (i = nextRead_.fetch_add(1)) < ranges_.size();) {
      if (!failed_) ReadAndWalkGuarded(ranges_[i]);
      if (readsLeft_.fetch_sub(1) == 1) {
        if (!failed_ && !FollowTrueChain()) failed_ = true;
        Advance(1);
      }
    }
    for (int at; (at = phase_.load()) == 0;) phase_.wait(at);
    for (size_t i; (i = nextFinish_.fetch_add(1)) < ranges_.size();) {
      if (!failed_) Finish(ranges_[i]);
      if (finishesLeft_.fetch_sub(1) == 1) Advance(2);
    }
  }

  // Waits for every range to be done; true when the part is loaded.
  bool Done() {
    for (int at; (at = phase_.load()) != 2;) phase_.wait(at);
    return !failed_;
  }

 private:
  struct Range {
    uint64_t start = 0, end = 0;
    uint64_t restart = 0;           // where the range's last walk began
    uint64_t exit = 0;              // where it left the range
    uint64_t convertedFrom = kNone; // the first object it converted
    uint64_t straddler = kNone;     // the object it met running past the end, not converted
    uint64_t first = 0;             // the first true object start in the range (end or beyond: none)
    std::vector<uint32_t> outside;  // where pointers converted in step 1 land outside the range
  };

  // Zeroed by calloc: fresh pages, each faulted in by the first thread that
  // marks in it rather than all cleared by the main thread first.
  struct Free {
    void operator()(uint64_t* bits) const { std::free(bits); }
  };
  using Bits = std::unique_ptr<uint64_t[], Free>;
  static Bits ZeroedBits(uint32_t size) {
    Bits bits(static_cast<uint64_t*>(std::calloc((uint64_t{size} / 8 + 63) / 64 + 1, sizeof(uint64_t))));
    if (bits == nullptr) throw std::bad_alloc();
    return bits;
  }

  void Advance(int phase) {
    phase_.store(phase);
    phase_.notify_all();
  }

  uint32_t StoredSize(uint64_t p) const { return BigToHost(HeaderWord(base_ + static_cast<uint32_t>(p))) >> 8; }
  // The stored size at p when its object fits the part whole, else 0.
  uint32_t FittingSize(uint64_t p) const {
    if (size_ - p < kHeaderSize) return 0;
    uint32_t objectSize = StoredSize(p);
    return objectSize >= kHeaderSize && objectSize <= size_ - p ? objectSize : 0;
  }
  // Only while it guesses does the walk pass over objects of other kinds:
  // text or numbers read as a header rarely make one of these.
  bool PlausibleKind(uint64_t p) const {
    uint8_t kind = static_cast<uint8_t>(BigToHost(HeaderWord(base_ + static_cast<uint32_t>(p)))) & kKindMask;
    return kind == kArrayKind || kind == kFrameKind || kind == kBinaryKind;
  }
  static uint64_t Next(uint64_t p, uint32_t objectSize) { return p + ((uint64_t{objectSize} + 7) & ~uint64_t{7}); }

  void Mark(uint64_t p) { starts_[p / 512] |= uint64_t{1} << (p / 8 % 64); }
  bool Marked(uint64_t p) const { return (starts_[p / 512] >> (p / 8 % 64) & 1u) != 0; }
  bool IsStart(uint32_t target) const { return target % 8 == 0 && target < size_ && Marked(target); }

  // Reads the range's bytes from `read` on until `end` (at most the range's end) are in.
  bool ReadUpTo(const Range& r, uint64_t& read, uint64_t end) {
    while (read < end) {
      uint64_t n = std::min(std::max(kPiece, end - read), r.end - read);
      uint8_t* to = ArenaPointer(base_ + static_cast<uint32_t>(read));
      ssize_t got = pread(fd_, to, n, static_cast<off_t>(readFrom_ + read));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      read += static_cast<uint64_t>(got);
    }
    return true;
  }

  void ReadAndWalkGuarded(Range& r) {
    try {
      ReadAndWalk(r);
    } catch (...) {
      Fail();  // no memory for a list
    }
  }

  // Step 1. The hot loop keeps what it reads in locals, which the words it
  // writes cannot be taken for.
  void ReadAndWalk(Range& r) {
    const uint64_t size = size_, start = r.start, end = r.end;
    uint8_t* const part = ArenaPointer(base_);
    uint64_t* const targets = targets_.get();
    uint64_t p = start, read = start, convertedFrom = kNone;
    // A pointer back to an object this walk converted is checked at once;
    // one ahead in the range is noted in the range's bits, one outside it
    // in its list (once for a run of the same, such as a class).
    auto lands = [&](uint32_t target) {
      if (target % 8 != 0 || target >= size) return false;
      if (target - start < end - start) {
        if (target <= p && target >= convertedFrom) return Marked(target);
        targets[target / 512] |= uint64_t{1} << (target / 8 % 64);
      } else if (r.outside.empty() || r.outside.back() != target) {
        r.outside.push_back(target);
      }
      return true;
    };
    bool trusting = start == 0;  // the first range walks the true chain
    unsigned run = 0;            // plausible headers in a row since the last restart
    r.restart = p;
    while (p < end) {
      if (p + kHeaderSize > read && !ReadUpTo(r, read, std::min(p + kHeaderSize, end))) return Fail();
      uint32_t objectSize = FittingSize(p);
      if (!trusting) {
        if (objectSize == 0 || !PlausibleKind(p)) {
          p += 8;
          r.restart = p;
          run = 0;
          continue;
        }
        Mark(p);
        trusting = ++run == kTrustAfter;
        p = Next(p, objectSize);
        continue;
      }
      if (objectSize == 0) return Fail();
      Mark(p);
      if (convertedFrom == kNone) convertedFrom = r.convertedFrom = p;
      if (p + objectSize > end) {
        r.straddler = p;
      } else {
        if (p + objectSize > read && !ReadUpTo(r, read, p + objectSize)) return Fail();
        uint32_t* header = reinterpret_cast<uint32_t*>(part + p);
        *header = BigToHost(*header);
        if (!ConvertObject(part + p, *header, base_, partOffset_, lands)) return Fail();
      }
      p = Next(p, objectSize);
    }
    if (!ReadUpTo(r, read, end)) return Fail();
    r.exit = p;
  }

  void Fail() { failed_ = true; }

  // Step 2, in one thread while the others wait.
  bool FollowTrueChain() {
    uint64_t p = 0;
    for (Range& r : ranges_) {
      r.first = p;
      if (p >= r.end) {
        if (r.convertedFrom != kNone) return false;  // it converted what lies inside one object
        ClearStarts(r.start, r.end);
        continue;
      }
      // Where the true chain meets the last walk, if it does.
      uint64_t meet = p;
      while (meet < r.end && !(meet >= r.restart && Marked(meet))) {
        uint32_t objectSize = FittingSize(meet);
        if (objectSize == 0) return false;
        meet = Next(meet, objectSize);
      }
      bool met = meet < r.end;
      if (r.convertedFrom != kNone && (!met || meet > r.convertedFrom)) return false;
      ClearStarts(r.start, std::min(meet, r.end));
      for (uint64_t q = p; q < meet && q < r.end; q = Next(q, StoredSize(q))) Mark(q);
      p = met ? r.exit : meet;
    }
    return true;
  }

  // Clears the start bits of [from, to); `from` is a multiple of 512.
  void ClearStarts(uint64_t from, uint64_t to) {
    uint64_t unit = from / 8, end = (to + 7) / 8;
    for (; unit + 64 <= end; unit += 64) starts_[unit / 64] = 0;
    if (unit < end) starts_[unit / 64] &= ~uint64_t{0} << (end - unit);
  }

  bool ConvertChecked(uint64_t p) {
    uint32_t* header = ArenaWord(base_ + static_cast<uint32_t>(p));
    *header = BigToHost(*header);
    return ConvertObject(reinterpret_cast<uint8_t*>(header), *header, base_, partOffset_,
                         [this](uint32_t target) { return IsStart(target); });
  }

  // Step 3.
  void Finish(const Range& r) {
    uint64_t until = std::min(r.convertedFrom, r.end);
    for (uint64_t p = r.first; p < until;) {
      uint32_t objectSize = StoredSize(p);
      if (!ConvertChecked(p)) return Fail();
      p = Next(p, objectSize);
    }
    if (r.straddler != kNone && r.straddler >= until && !ConvertChecked(r.straddler)) return Fail();
    for (uint64_t w = r.start / 512; w * 512 < r.end; w++)
      if ((targets_[w] & ~starts_[w]) != 0) return Fail();
    for (uint32_t target : r.outside)
      if (!IsStart(target)) return Fail();
  }

  int fd_;
  Offset base_;
  uint32_t size_;
  uint32_t partOffset_;
  uint64_t readFrom_;  // where the part's bytes are in the file
  std::vector<Range> ranges_;
  Bits starts_;   // one bit per 8-byte unit: an object starts there
  Bits targets_;  // one bit per 8-byte unit: a pointer converted in step 1 lands there, ahead in its range
  std::atomic<size_t> nextRead_{0}, readsLeft_{0}, nextFinish_{0}, finishesLeft_{0};
  std::atomic<bool> go_{false};
  std::atomic<int> phase_{0};  // 1: the true chain is followed; 2: every range is done
  std::atomic<bool> failed_{false};
};

}  // namespace

unsigned UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

unsigned LoadingThreads(uint32_t size) {
  return static_cast<unsigned>(std::min<uint64_t>(MostThreads(), (uint64_t{size} + RangeSize() - 1) / RangeSize()));
}

namespace {

void* RunHelper(void* argument) {
  std::unique_ptr<std::shared_ptr<ParallelLoad>> load(static_cast<std::shared_ptr<ParallelLoad>*>(argument));
  (*load)->Work();
  return nullptr;
}

void StartHelper(const std::shared_ptr<ParallelLoad>& load) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 256u << 10);
  auto* argument = new (std::nothrow) std::shared_ptr<ParallelLoad>(load);
  pthread_t thread;
  if (argument != nullptr && pthread_create(&thread, &attributes, RunHelper, argument) != 0) delete argument;
  pthread_attr_destroy(&attributes);
}

}  // namespace

bool LoadPartInParallel(int fd, Offset base, uint32_t size, uint32_t partOffset, uint64_t readFrom) {
  if (size == 0) return false;
  std::shared_ptr<ParallelLoad> load;
  try {
    load = std::make_shared<ParallelLoad>(fd, base, size, partOffset, readFrom == UINT64_MAX ? partOffset : readFrom,
                                          RangeSize());
  } catch (...) {
    return false;
  }
  {
    // The helpers are not waited for: one that starts late finds nothing
    // left to do and ends, holding only the shared record.
    HelperSignalMask mask;
    for (unsigned i = 1, n = LoadingThreads(size); i < n; i++) StartHelper(load);
  }
  load->Go();
  load->Work();
  if (!load->Done()) return false;
  partsLoadedInParallel++;
  return true;
}
