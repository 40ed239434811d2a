#include "package/image_cache.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "package/parallel_loading.h"

std::string imageCacheDirectory;
uint32_t smallestCachedPart = 1u << 20;
uint32_t partsMappedFromImages = 0;

namespace {

constexpr char kMagic[8] = {'k', 't', 'r', 'i', 'm', 'a', 'g', 'e'};
constexpr uint32_t kFormat = 1;
constexpr uint32_t kSample = 4096;          // bytes of each end of the part that name its image
constexpr size_t kMostImages = 32;          // the cache keeps the most recently used ones
constexpr uint64_t kMostBytes = 2ull << 30;
constexpr time_t kStaleTemporary = 600;     // seconds after which an unfinished image is removed
constexpr uint64_t kChunk = 1u << 20;       // the unit of the comparison shared out to threads
constexpr uint64_t kPiece = 64u << 10;      // read at a time for it
constexpr unsigned kMostComparers = 4;      // more gained nothing: the reads of one file set the pace

// The image file: this header, then the converted part from imageOffset, then
// the part's bytes as the file holds them from originalOffset, both offsets
// page-aligned. Every field is fixed by the part and the program, so a header
// is taken only when it equals the one expected, byte for byte.
struct Header {
  char magic[8];
  uint32_t format;
  uint32_t buildIdSize;
  uint8_t buildId[64];
  uint32_t base, size, partOffset, pageSize;
  uint64_t imageOffset, originalOffset, fileSize;
};

struct BuildId {
  uint8_t bytes[64] = {};
  uint32_t size = 0;
};

// The program's GNU build ID: a new build converts differently, perhaps.
const BuildId& ProgramBuildId() {
  static const BuildId id = [] {
    BuildId found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
          auto* out = static_cast<BuildId*>(data);
          for (int i = 0; i < info->dlpi_phnum; i++) {
            const ElfW(Phdr)& segment = info->dlpi_phdr[i];
            if (segment.p_type != PT_NOTE) continue;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + segment.p_vaddr);
            const uint8_t* end = p + segment.p_memsz;
            while (end - p >= 12) {
              uint32_t nameSize, descriptionSize, type;
              std::memcpy(&nameSize, p, 4);
              std::memcpy(&descriptionSize, p + 4, 4);
              std::memcpy(&type, p + 8, 4);
              const uint8_t* name = p + 12;
              if (nameSize > static_cast<uint64_t>(end - name)) break;
              const uint8_t* description = name + ((uint64_t{nameSize} + 3) & ~uint64_t{3});
              if (descriptionSize > static_cast<uint64_t>(end - std::min(description, end))) break;
              if (type == NT_GNU_BUILD_ID && nameSize == 4 && std::memcmp(name, "GNU", 4) == 0 &&
                  descriptionSize > 0 && descriptionSize <= sizeof out->bytes) {
                std::memcpy(out->bytes, description, descriptionSize);
                out->size = descriptionSize;
                return 1;
              }
              p = description + ((uint64_t{descriptionSize} + 3) & ~uint64_t{3});
            }
          }
          return 1;  // the first object is the program; no other counts
        },
        &found);
    return found;
  }();
  return id;
}

uint64_t RoundUpToPage(uint64_t n) { return (n + ArenaPageSize() - 1) / ArenaPageSize() * ArenaPageSize(); }

Header ExpectedHeader(Offset base, uint32_t size, uint32_t partOffset) {
  Header h;
  std::memset(&h, 0, sizeof h);  // the padding too: headers compare as bytes
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.format = kFormat;
  const BuildId& id = ProgramBuildId();
  h.buildIdSize = id.size;
  std::memcpy(h.buildId, id.bytes, sizeof h.buildId);
  h.base = base;
  h.size = size;
  h.partOffset = partOffset;
  h.pageSize = static_cast<uint32_t>(ArenaPageSize());
  h.imageOffset = RoundUpToPage(sizeof h);
  h.originalOffset = h.imageOffset + RoundUpToPage(size);
  h.fileSize = h.originalOffset + size;
  return h;
}

bool Wanted(Offset base, uint32_t size) {
  return !imageCacheDirectory.empty() && size >= smallestCachedPart && size > 0 && base % ArenaPageSize() == 0 &&
         ProgramBuildId().size != 0;
}

// Reads all `n` bytes at `offset`; false on a short read.
bool ReadAll(int fd, void* to, uint64_t n, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(to);
  while (n > 0) {
    ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<uint64_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* from, uint64_t n, uint64_t offset) {
  auto* p = static_cast<const uint8_t*>(from);
  while (n > 0) {
    ssize_t put = pwrite(fd, p, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<uint64_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

uint64_t Fnv(uint64_t h, const void* data, size_t n) {
  for (size_t i = 0; i < n; i++) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 0x100000001b3ull;
  return h;
}

// The image's file name: from the header and both ends of the part. Parts
// that share it are told apart by the comparison, the later one replacing
// the earlier's image.
std::string ImageName(int fd, const Header& header) {
  uint8_t sample[kSample];
  uint32_t n = std::min(kSample, header.size);
  uint64_t h = Fnv(0xcbf29ce484222325ull, &header, sizeof header);
  if (!ReadAll(fd, sample, n, header.partOffset)) return {};
  h = Fnv(h, sample, n);
  if (!ReadAll(fd, sample, n, uint64_t{header.partOffset} + header.size - n)) return {};
  h = Fnv(h, sample, n);
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.image", static_cast<unsigned long long>(h));
  return name;
}

// The user's own, and writable by nobody else.
bool Owned(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

bool TrustedDirectory(const std::string& directory) {
  struct stat st;
  return lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && Owned(st);
}

// Makes the directory (and its parent, the user's cache) when missing.
bool MakeDirectory(const std::string& directory) {
  if (TrustedDirectory(directory)) return true;
  size_t slash = directory.find_last_of('/');
  if (slash != std::string::npos && slash > 0) mkdir(directory.substr(0, slash).c_str(), 0700);
  mkdir(directory.c_str(), 0700);
  return TrustedDirectory(directory);
}

// The part's bytes in `fd` against `stored`, by a few threads over chunks.
class Comparison {
 public:
  Comparison(int fd, uint64_t offset, const uint8_t* stored, uint64_t size)
      : fd_(fd), offset_(offset), stored_(stored), size_(size) {}

  bool Same() {
    uint64_t chunks = (size_ + kChunk - 1) / kChunk;
    unsigned threads = static_cast<unsigned>(std::min<uint64_t>(std::min(UsableProcessors(), kMostComparers), chunks));
    std::vector<std::thread> helpers;
    {
      HelperSignalMask mask;
      try {
        for (unsigned i = 1; i < threads; i++) helpers.emplace_back([this] { Work(); });
      } catch (...) {
        // fewer helpers
      }
    }
    Work();
    for (std::thread& helper : helpers) helper.join();
    return !differ_;
  }

 private:
  void Work() {
    uint8_t piece[kPiece];
    for (uint64_t c; !differ_ && (c = next_.fetch_add(1)) * kChunk < size_;) {
      for (uint64_t p = c * kChunk, end = std::min(p + kChunk, size_); p < end && !differ_; p += kPiece) {
        uint64_t n = std::min(kPiece, end - p);
        if (!ReadAll(fd_, piece, n, offset_ + p) || std::memcmp(piece, stored_ + p, n) != 0) differ_ = true;
      }
    }
  }

  int fd_;
  uint64_t offset_;
  const uint8_t* stored_;
  uint64_t size_;
  std::atomic<uint64_t> next_{0};
  std::atomic<bool> differ_{false};
};

// Removes unfinished images left by runs that ended early, and the least
// recently used images beyond the cache's bounds.
void Trim(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  struct Image {
    std::string path;
    time_t used;
    uint64_t bytes;
  };
  std::vector<Image> images;
  time_t now = time(nullptr);
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name, path = directory + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (name.rfind(".tmp-", 0) == 0) {
      if (now - st.st_mtime > kStaleTemporary) unlink(path.c_str());
    } else if (name.size() > 6 && name.compare(name.size() - 6, 6, ".image") == 0) {
      images.push_back({path, st.st_mtime, static_cast<uint64_t>(st.st_size)});
    }
  }
  closedir(dir);
  std::sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.used > b.used; });
  uint64_t bytes = 0;
  for (size_t i = 0; i < images.size(); i++) {
    bytes += images[i].bytes;
    if (i >= kMostImages || bytes > kMostBytes) unlink(images[i].path.c_str());
  }
}

}  // namespace

std::string DefaultImageCacheDirectory() {
  const char* off = std::getenv("KTR_IMAGE_CACHE");
  if (off != nullptr && std::strcmp(off, "off") == 0) return {};
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/ktr";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/ktr";
  return {};
}

bool MapCachedImage(int fd, Offset base, uint32_t size, uint32_t partOffset) {
  if (!Wanted(base, size) || !TrustedDirectory(imageCacheDirectory)) return false;
  Header expected = ExpectedHeader(base, size, partOffset);
  std::string name = ImageName(fd, expected);
  if (name.empty()) return false;
  int image = open((imageCacheDirectory + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (image < 0) return false;
  bool mapped = false;
  struct stat st;
  Header header;
  if (fstat(image, &st) == 0 && S_ISREG(st.st_mode) && Owned(st) &&
      static_cast<uint64_t>(st.st_size) == expected.fileSize && ReadAll(image, &header, sizeof header, 0) &&
      std::memcmp(&header, &expected, sizeof header) == 0) {
    void* stored = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, image, static_cast<off_t>(header.originalOffset));
    if (stored != MAP_FAILED) {
      bool same = Comparison(fd, partOffset, static_cast<const uint8_t*>(stored), size).Same();
      munmap(stored, size);
      mapped = same && ArenaMapFile(base, size, image, header.imageOffset);
    }
  }
  if (mapped) {
    futimens(image, nullptr);  // most recently used
    partsMappedFromImages++;
  }
  close(image);  // the mapping keeps the file
  return mapped;
}

ImageWriter::~ImageWriter() {
  if (file_ >= 0) close(file_);
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

bool ImageWriter::Load(int fd, Offset base, uint32_t size, uint32_t partOffset) {
  if (!Wanted(base, size) || !MakeDirectory(imageCacheDirectory)) return false;
  Header header = ExpectedHeader(base, size, partOffset);
  name_ = ImageName(fd, header);
  if (name_.empty()) return false;
  std::string path = imageCacheDirectory + "/.tmp-XXXXXX";
  std::vector<char> pattern(path.begin(), path.end());
  pattern.push_back('\0');
  file_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (file_ < 0) return false;
  temporary_ = pattern.data();
  base_ = base;
  size_ = size;
  imageOffset_ = header.imageOffset;
  if (!WriteAll(file_, &header, sizeof header, 0)) return false;
  // The copy first: the part is then loaded from it, so the image always
  // holds the bytes it was made from, whatever happens to the package file.
  loff_t from = partOffset, to = static_cast<loff_t>(header.originalOffset);
  uint64_t left = size;
  while (left > 0) {
    ssize_t copied = copy_file_range(fd, &from, file_, &to, left, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied <= 0) break;
    left -= static_cast<uint64_t>(copied);
  }
  if (left > 0) {
    // No copy in the kernel between these files: through a buffer.
    std::vector<uint8_t> buffer(kChunk);
    while (left > 0) {
      uint64_t n = std::min<uint64_t>(left, buffer.size());
      if (!ReadAll(fd, buffer.data(), n, static_cast<uint64_t>(from)) ||
          !WriteAll(file_, buffer.data(), n, static_cast<uint64_t>(to)))
        return false;
      from += static_cast<loff_t>(n);
      to += static_cast<loff_t>(n);
      left -= n;
    }
  }
  return LoadPartInParallel(file_, base, size, partOffset, header.originalOffset);
}

void ImageWriter::Keep() {
  if (file_ < 0 || !WriteAll(file_, ArenaPointer(base_), size_, imageOffset_)) return;
  if (rename(temporary_.c_str(), (imageCacheDirectory + "/" + name_).c_str()) != 0) return;
  temporary_.clear();
  Trim(imageCacheDirectory);
}
