// Converted parts kept on disk. Loading a big part means writing every one
// of its pages, and fresh pages cost far more than reading the file does;
// so the first load of such a part also writes what it made (the converted
// bytes, which depend only on the part's bytes, its place in the file and
// the block's offset) into an image file, and a later load of the same bytes
// by the same build maps that file read-only over the block. Package memory
// is never written after loading, so the pages stay the page cache's and
// none is copied.
//
// An image is taken only when the part's bytes equal, byte for byte, the
// copy of them the image holds, for the same build of the program (its
// build ID), the same part size, file offset and block offset; it was made
// by loading that very copy, with all the loader's checks. The directory and
// its files must belong to the user and be writable by nobody else. Any
// fault of the cache (missing, damaged, unwritable) only means the part is
// loaded as if there were none.
#pragma once

#include <cstdint>
#include <string>

#include "objects/arena.h"

// Where images are kept; empty (the default) for none. ktr sets it from the
// environment with DefaultImageCacheDirectory.
extern std::string imageCacheDirectory;
// Parts smaller than this are loaded afresh: they load about as fast as an
// image maps. Tests lower it.
extern uint32_t smallestCachedPart;
// Counts the parts mapped from images, for tests to see the path taken.
extern uint32_t partsMappedFromImages;

// $XDG_CACHE_HOME/ktr, or $HOME/.cache/ktr; empty when KTR_IMAGE_CACHE is
// "off" or neither variable holds an absolute path.
std::string DefaultImageCacheDirectory();

// Maps the image of the part of `size` bytes at `partOffset` of `fd` over
// the block at `base`, when the cache holds one (see above). False: the
// block is untouched.
bool MapCachedImage(int fd, Offset base, uint32_t size, uint32_t partOffset);

// The loading of a part that makes its image: Load copies the part's bytes
// into a new image file and loads the part from that copy, by threads; once
// the package is accepted, Keep writes the converted bytes and enters the
// file in the cache. A writer that is not kept leaves nothing behind.
class ImageWriter {
 public:
  ImageWriter() = default;
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;
  ~ImageWriter();

  // False when the cache takes no image of this part, or when the copy or
  // the loading from it failed: the caller then loads the part itself.
  bool Load(int fd, Offset base, uint32_t size, uint32_t partOffset);
  void Keep();

 private:
  int file_ = -1;
  std::string temporary_, name_;
  Offset base_ = 0;
  uint32_t size_ = 0;
  uint64_t imageOffset_ = 0;
};
