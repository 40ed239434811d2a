// The arena: one reserved address range that holds every package block and
// the heap. Object addresses are 32-bit offsets into it, so a Ref keeps its
// 32-bit encoding on a 64-bit host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

using Offset = uint32_t;

extern uint8_t* arenaBase;

// Reserves the arena once per process (no access, no swap reservation).
void ArenaReserve();

// Host pointer of an arena offset. Every offset is inside the reservation.
inline uint8_t* ArenaPointer(Offset offset) { return arenaBase + offset; }
inline uint32_t* ArenaWord(Offset offset) {
  return reinterpret_cast<uint32_t*>(arenaBase + offset);
}

// Hands out the next block of at least `size` bytes, starting on a page
// boundary and made readable and writable: its start, or nothing when the
// arena's 32-bit offset range cannot hold it.
std::optional<Offset> ArenaAllocateBlock(uint64_t size);

// The same for a package block; on success `span` gets the bytes made
// usable from its start. A block of 2 MiB or more starts and ends on a huge-page
// boundary, so that ArenaPrefault can ask for huge pages.
std::optional<Offset> ArenaAllocatePackageBlock(uint64_t size, uint64_t* span);

// Gives a block back: its pages lose their contents and access, and when it
// is the last block handed out, the next block starts where it did.
void ArenaReleaseBlock(Offset start, uint64_t size);

// Asks for a block's pages at once, before they are written: one call
// instead of a fault per page, and huge pages for a range that is made of
// whole ones (hints; nothing changes where they are refused).
void ArenaPrefault(Offset start, uint64_t size);

// Makes a block read-only, so a stray write into package memory stops the
// program instead of corrupting it.
void ArenaProtectReadOnly(Offset start, uint64_t size);

// Counts the releases (of one block or all): package memory, read-only, keeps every byte
// until the next release, so what was learnt about it holds while this stays.
extern uint32_t arenaGeneration;

// Releases every block (their pages return to no-access) and starts handing
// out blocks from the beginning again.
void ArenaReleaseAll();
