// Text streams and text files.
#include "framework/textstream.h"

#include "win16/dos.h"

DEFINE_CLASS_IDENTITY(cTextStream, cObject)
DEFINE_CLASS_IDENTITY(cTextFile, cObject)

int16_t cTextStream::ReadLines(std::FILE* file, uint16_t) {
    Clear();
    std::string line;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') {
            Append(std::move(line));
            // A moved-from string has unspecified contents, so it is cleared before reuse.
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // A last line without a line feed still counts: "a\nb" gives two lines, "a\n" gives one.
    if (!line.empty()) Append(std::move(line));
    SetModified(false);
    return 1;
}

int16_t cTextFile::Load() {
    std::FILE* f = dos_fopen(file_.Text(), "rb");
    // When the file cannot be opened, the stream keeps its earlier lines.
    if (!f) return 0;
    int16_t rc = stream_.ReadLines(f, 0);
    std::fclose(f);
    return rc == 1 ? 1 : 0;
}
