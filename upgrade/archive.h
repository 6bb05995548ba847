// The update archive REFRESHR.DAT: a header word 0, a table of 68-byte entries ended by an entry
// whose offset is 0, and the files' bytes. Entries are checked before anything is written:
// every target must resolve inside the program directory, with no link on the way.
#pragma once

#include <cstdint>
#include <cstdio>

struct ArchiveEntry {
    char directory[40] = {};
    char name[12] = {};
    uint32_t offset = 0;
    uint32_t length = 0;
};

enum class ArchiveResult { kOk, kEnd, kBadEntry, kOutside, kIoError };

constexpr uint32_t kArchiveHeader = 2;
constexpr uint32_t kArchiveEntryBytes = 68;

// Decodes 68 bytes; kBadEntry when a text has no terminator, the name is empty, too long, holds
// a separator or is "." or "..", or the directory holds a drive or "\" in a wrong place.
ArchiveResult DecodeArchiveEntry(const uint8_t* bytes, ArchiveEntry& e);

// Reads entry index of an archive of archiveSize bytes: kEnd for the entry that ends the table,
// kBadEntry for an entry beyond the archive or one whose bytes the archive does not hold whole.
ArchiveResult ReadArchiveEntry(std::FILE* archive, uint32_t archiveSize, uint16_t index,
                               ArchiveEntry& e);

// The entry's target: its directory (relative to the program directory, or absolute) or the
// staging directory when empty, and its name. kOutside unless it resolves inside programDir.
ArchiveResult ArchiveTarget(const ArchiveEntry& e, const char* programDir, const char* stagingDir,
                            char* target, size_t size);

// Creates the target's missing directories (inside programDir, no links) and writes the file
// through a temporary file renamed into place; a program keeps the execute permission.
ArchiveResult ExtractArchiveFile(std::FILE* archive, const ArchiveEntry& e,
                                 const char* programDir, const char* target);

// One step of unpacking: reads entry index, checks it and writes its file. kEnd after the last.
ArchiveResult UnpackArchiveEntry(std::FILE* archive, uint32_t archiveSize, uint16_t index,
                                 const char* programDir, const char* stagingDir, ArchiveEntry& e);

// Normalises a DOS path against base (drive, "\" root, "." and ".."); false when it cannot be.
bool NormaliseDosPath(const char* path, const char* base, char* out, size_t size);
