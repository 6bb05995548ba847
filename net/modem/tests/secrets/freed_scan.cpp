/*
 * Replaces the program's global operator new and delete so that each block is searched for watched
 * texts as it is freed. Allocate puts the block's size in a header, and Release reads it back to
 * know how much to scan before the memory goes back to the heap. Watch, Stop and the two result
 * calls work on fixed global arrays, because the scan must not allocate. Results stay readable
 * after Stop until the next Watch.
 */
#include "freed_scan.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <new>

namespace {

constexpr size_t kTexts = 4, kNeedle = 12;
char g_texts[kTexts][kNeedle];
size_t g_lengths[kTexts];
size_t g_count = 0;
bool g_on = false;
int g_hits = 0;
char g_first[64];
size_t g_firstLength = 0;

// Nothing here allocates: it runs inside operator delete.
void Scan(const void* p, size_t size) {
    if (!g_on || !p) return;
    for (size_t i = 0; i < g_count; ++i) {
        // Only the stored start of a text is looked for, so a freed piece holding fewer characters
        // than that is not counted.
        if (!memmem(p, size, g_texts[i], g_lengths[i])) continue;
        // Hits count blocks, not texts, hence the return after the first match. The sample is the
        // start of the block, up to 64 bytes, and need not show the match itself.
        if (g_hits++ == 0) {
            g_firstLength = std::min(sizeof g_first, size);
            memcpy(g_first, p, g_firstLength);
        }
        return;
    }
}

// Every block carries its size in front (in a header of its alignment) and starts zeroed, so
// that a scan sees only what the program wrote into it.
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t n, size_t align, bool nothrow) {
    align = std::max(align, kHeader);
    // Room for the header, rounded up because aligned_alloc wants a multiple of the alignment.
    // With an alignment of 16, 20 bytes give 51 / 16 * 16 = 48.
    size_t total = (n + align + align - 1) / align * align;
    auto* base = static_cast<unsigned char*>(aligned_alloc(align, total));
    if (!base) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    memset(base, 0, total);
    memcpy(base + align - sizeof(size_t), &n, sizeof n);
    return base + align;
}

// The alignment must be the one the block was allocated with, as the header is that long and free
// needs the true start.
void Release(void* p, size_t align) noexcept {
    if (!p) return;
    align = std::max(align, kHeader);
    auto* block = static_cast<unsigned char*>(p);
    size_t n = 0;
    memcpy(&n, block - sizeof(size_t), sizeof n);
    Scan(block, n);
    free(block - align);
}

} // namespace

namespace freedscan {

void Watch(const std::vector<std::string>& texts) {
    // Switched off first, so that no block is scanned against half-copied texts.
    g_on = false;
    g_count = std::min(texts.size(), kTexts);
    for (size_t i = 0; i < g_count; ++i) {
        g_lengths[i] = std::min(texts[i].size(), kNeedle);
        memcpy(g_texts[i], texts[i].data(), g_lengths[i]);
    }
    g_hits = 0;
    g_firstLength = 0;
    g_on = true;
}

void Stop() {
    g_on = false;
}

int Hits() {
    return g_hits;
}

std::string FirstHit() {
    std::string s(g_first, g_firstLength);
    for (char& c : s)
        if (c < 0x20 || c > 0x7E) c = '.';
    return s;
}

} // namespace freedscan

void* operator new(size_t n) {
    return Allocate(n, 0, false);
}
void* operator new[](size_t n) {
    return Allocate(n, 0, false);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n, 0, true);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n, 0, true);
}
void* operator new(size_t n, std::align_val_t a) {
    return Allocate(n, static_cast<size_t>(a), false);
}
void* operator new[](size_t n, std::align_val_t a) {
    return Allocate(n, static_cast<size_t>(a), false);
}
void operator delete(void* p) noexcept {
    Release(p, 0);
}
void operator delete[](void* p) noexcept {
    Release(p, 0);
}
// The size passed in is not needed, as the header has it.
void operator delete(void* p, size_t) noexcept {
    Release(p, 0);
}
void operator delete[](void* p, size_t) noexcept {
    Release(p, 0);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p, 0);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p, 0);
}
void operator delete(void* p, std::align_val_t a) noexcept {
    Release(p, static_cast<size_t>(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
    Release(p, static_cast<size_t>(a));
}
void operator delete(void* p, size_t, std::align_val_t a) noexcept {
    Release(p, static_cast<size_t>(a));
}
void operator delete[](void* p, size_t, std::align_val_t a) noexcept {
    Release(p, static_cast<size_t>(a));
}
