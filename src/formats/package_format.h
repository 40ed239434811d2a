// The package0 file's directory, by byte offset: read by the loader, written
// by the package-building library and described by ktr-dump. Every number
// is big-endian. The part data (the objects) follows the directory.
#pragma once

#include <cstdint>

// Fixed fields of the directory.
constexpr uint32_t kSignatureField = 0;      // 8 bytes: "package0"
constexpr uint32_t kSignatureLength = 8;
constexpr uint32_t kTypeField = 8;           // 4 bytes
constexpr uint32_t kFlagsField = 12;
constexpr uint32_t kVersionField = 16;
constexpr uint32_t kCopyrightField = 20;     // InfoRef: 16-bit offset, 16-bit length
constexpr uint32_t kNameField = 24;          // InfoRef
constexpr uint32_t kPackageSizeField = 28;   // the whole file
constexpr uint32_t kDateField = 32;          // seconds since 1904-01-01
constexpr uint32_t kReserved2Field = 36;
constexpr uint32_t kReserved3Field = 40;
constexpr uint32_t kDirectorySizeField = 44; // where the part data starts
constexpr uint32_t kNumPartsField = 48;
constexpr uint32_t kFixedDirectorySize = 52; // the part entries follow

// One part entry, kPartEntrySize bytes, by offset inside the entry.
constexpr uint32_t kPartEntrySize = 32;
constexpr uint32_t kPartOffsetField = 0;     // from the end of the directory
constexpr uint32_t kPartSizeField = 4;
constexpr uint32_t kPartSize2Field = 8;
constexpr uint32_t kPartTypeField = 12;      // 4 bytes
constexpr uint32_t kPartReserved1Field = 16;
constexpr uint32_t kPartFlagsField = 20;
constexpr uint32_t kPartInfoField = 24;      // InfoRef
constexpr uint32_t kPartReserved2Field = 28;

// The variable data (InfoRef texts) follows the part entries; InfoRef
// offsets count from its start.
