// Conventional DOS memory: a budget of bytes (WIN16_DOS_MEMORY, 400 KB by default) from which
// blocks are handed out in 16-byte paragraphs.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "settings.h"
#include "win16/kernel.h"

namespace {

// Counts bytes handed out against a limit and keeps a selector for each block; no host memory is
// reserved here. An allocation rounds the request up, compares it with what is left and records it
// under a free selector, and freeing looks the selector up and gives its bytes back. Both work on
// the one instance from M(), where used is the sum of the sizes in blocks and stays within budget.
struct DosMemory {
    uint32_t budget = 0;
    uint32_t used = 0;
    UINT nextSelector = 0x1000;
    std::map<UINT, uint32_t> blocks; // selector -> bytes
    bool loaded = false;
};

DosMemory& M() {
    static DosMemory m;
    if (!m.loaded) {
        m.loaded = true;
        std::string v = win16::GetSetting(win16::Setting::DosMemory);
        char* end = nullptr;
        unsigned long n = v.empty() ? 400ul * 1024 : std::strtoul(v.c_str(), &end, 0);
        // Trailing text makes the value unreadable, so 500K gives the default.
        if (!v.empty() && (end == v.c_str() || *end)) n = 400ul * 1024;
        m.budget = static_cast<uint32_t>(std::min<unsigned long>(n, 640ul * 1024));
    }
    return m;
}

} // namespace

DWORD GlobalDosAlloc(DWORD bytes) {
    DosMemory& m = M();
    // Rounds up to a paragraph: 17 + 15 = 32, and clearing the low four bits leaves 32.
    uint32_t need = (bytes + 15u) & ~15u;
    if (bytes == 0 || need > m.budget - m.used) return 0;
    UINT sel = m.nextSelector;
    for (int tries = 0; m.blocks.count(sel) && tries < 0x8000; ++tries)
        sel = static_cast<UINT>(sel >= 0xFFF0 ? 0x1000 : sel + 8);
    if (m.blocks.count(sel)) return 0;
    m.nextSelector = static_cast<UINT>(sel >= 0xFFF0 ? 0x1000 : sel + 8);
    m.blocks[sel] = need;
    m.used += need;
    WORD segment = static_cast<WORD>(0x1000 + m.used / 16);
    return MAKELONG(sel, segment);
}

UINT GlobalDosFree(UINT selector) {
    DosMemory& m = M();
    auto it = m.blocks.find(selector);
    if (it == m.blocks.end()) return selector; // failure: the selector comes back
    m.used -= it->second;
    m.blocks.erase(it);
    return 0;
}
