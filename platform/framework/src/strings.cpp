/*
 * Implements strings of bounded capacity that cut off what does not fit. cString works in a buffer
 * it is given, cDynString supplies one from a vector, and changes of content end in SetLength,
 * which keeps the length in range and the text ended by a NUL.
 */
#include "framework/strings.h"

#include <cctype>
#include <climits>
#include <cstring>

void cString::SetLength(int n) {
    if (n < 0) n = 0;
    if (n > cap_) n = cap_;
    len_ = n;
    // The buffer must hold capacity + 1 bytes, as n can equal cap_.
    buf_[n] = 0;
}

cString& cString::Assign(const char* text) {
    return Assign(text, text ? static_cast<int>(std::strlen(text)) : 0);
}

cString& cString::Assign(const char* text, int n) {
    if (!text || n < 0) n = 0;
    if (n > cap_) n = cap_;
    // memmove, because text may point into this same buffer.
    if (n) std::memmove(buf_, text, static_cast<size_t>(n));
    SetLength(n);
    return *this;
}

cString& cString::Append(const char* text) {
    if (!text) return *this;
    int n = static_cast<int>(std::strlen(text));
    // With capacity 8 and length 6, appending "abcd" adds just "ab".
    if (n > cap_ - len_) n = cap_ - len_;
    std::memmove(buf_ + len_, text, static_cast<size_t>(n));
    SetLength(len_ + n);
    return *this;
}

bool cString::operator==(const char* text) const {
    return std::strcmp(buf_, text ? text : "") == 0;
}

long cString::ToLong(bool* overflow) const {
    const char* p = buf_;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    long long v = 0;
    bool over = false;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        v = v * 10 + (*p - '0');
        // Holding v at 2147483648 stops further digits from overflowing it, yet leaves room for
        // the lowest value: "-2147483648" converts exactly, while "2147483648" is cut to
        // 2147483647 below and flagged.
        if (v > static_cast<long long>(INT32_MAX) + 1) {
            over = true;
            v = static_cast<long long>(INT32_MAX) + 1;
        }
    }
    if (neg) v = -v;
    if (v > INT32_MAX) {
        over = true;
        v = INT32_MAX;
    }
    if (overflow) *overflow = over;
    return static_cast<long>(v);
}

int cString::Find(char c) const {
    const char* p = static_cast<const char*>(std::memchr(buf_, c, static_cast<size_t>(len_)));
    return p ? static_cast<int>(p - buf_) : -1;
}

std::string cString::Sub(int from, int count) const {
    if (from < 0 || from > len_) return "";
    // A negative count means the rest of the string.
    if (count < 0 || from + count > len_) count = len_ - from;
    return std::string(buf_ + from, static_cast<size_t>(count));
}

cDynString::cDynString(int capacity) : cString(nullptr, 0), store_() {
    if (capacity < 0) capacity = 0;
    // The base class is constructed before store_ exists, so it starts without a buffer and is
    // bound to one here.
    store_.assign(static_cast<size_t>(capacity) + 1, 0);
    Rebind(store_.data(), capacity);
}

cDynString::cDynString(const char* text)
    : cDynString(text ? static_cast<int>(std::strlen(text)) : 0) {
    Assign(text);
}

cDynString::cDynString(const cDynString& o) : cDynString(o.Capacity()) {
    Assign(o.Text(), o.Length());
}

cDynString& cDynString::operator=(const cDynString& o) {
    if (this != &o) {
        SetCapacity(o.Capacity());
        Assign(o.Text(), o.Length());
    }
    return *this;
}

void cDynString::SetCapacity(int capacity) {
    if (capacity < 0) capacity = 0;
    int keep = Length() < capacity ? Length() : capacity;
    std::vector<char> next(static_cast<size_t>(capacity) + 1, 0);
    // Text() still points into the old store, so the copy has to precede the swap; Rebind then
    // follows the buffer to its new address.
    std::memcpy(next.data(), Text(), static_cast<size_t>(keep));
    store_.swap(next);
    Rebind(store_.data(), capacity);
    SetLength(keep);
}

void cStringList::Split(const cString& s, char separator) {
    items_.clear();
    std::string cur;
    for (int i = 0; i < s.Length(); ++i) {
        char c = s.Text()[i];
        if (c == separator) {
            items_.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Empty items between separators are kept but one after the last is not: "a,,b," gives "a", ""
    // and "b".
    if (!cur.empty()) items_.push_back(cur);
}
