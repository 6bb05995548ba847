#pragma once

// The update archive REFRESHR.DAT: a 2-byte header of 0, a table of 68-byte entries (target
// directory, file name, offset, length, 8 bytes not interpreted) ended by an entry whose offset
// is 0, then the files' bytes. Little-endian.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire.h"

namespace svc {

inline constexpr std::size_t kEntrySize = 68;
inline constexpr std::size_t kDirectoryField = 40;
inline constexpr std::size_t kNameField = 12;

struct ArchiveEntry {
    std::string directory; // DOS form, relative to the client's program directory; "" = staging
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// Builds the archive of every regular file under dir: files at the top go to the staging
// directory, files in a subdirectory to that directory (backslashes). Names of more than 11
// characters, directories of more than 39, links and other special files are refused.
bool BuildArchive(const std::string& dir, Bytes& archive, std::string& error);

// The entry table of an archive; none when the header or a table entry is unreadable.
std::optional<std::vector<ArchiveEntry>> ReadArchiveTable(ByteView archive);

} // namespace svc
