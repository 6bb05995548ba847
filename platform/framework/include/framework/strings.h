// The framework's strings: text in a buffer of fixed capacity that cuts longer text silently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class cString {
public:
    cString(const cString&) = delete;
    virtual ~cString() = default;

    const char* Text() const { return buf_; }
    char* Buffer() { return buf_; }
    int Capacity() const { return cap_; } // characters it can hold
    int Length() const { return len_; }
    bool IsEmpty() const { return len_ == 0; }

    // Sets the length after the buffer was written directly (cut to the capacity).
    void SetLength(int n);
    cString& Assign(const char* text);
    cString& Assign(const char* text, int n);
    cString& Append(const char* text);
    cString& operator=(const char* text) { return Assign(text); }
    cString& operator=(const cString& other) { return Assign(other.Text(), other.Length()); }
    bool operator==(const char* text) const;
    void Clear() { SetLength(0); }

    // The text as a decimal number: leading blanks, a sign, digits; stops at any other character.
    long ToLong(bool* overflow = nullptr) const;
    int16_t ToInt16() const { return static_cast<int16_t>(ToLong()); }
    // The index of the first c, or -1.
    int Find(char c) const;
    std::string Sub(int from, int count = -1) const;

protected:
    cString(char* buf, int cap) : buf_(buf), cap_(cap) {
        if (buf_) buf_[0] = 0;
    }
    void Rebind(char* buf, int cap) {
        buf_ = buf;
        cap_ = cap;
    }

private:
    char* buf_;
    int cap_;
    int len_ = 0;
};

template <int N> class cFixedString : public cString {
public:
    cFixedString() : cString(store_, N) {}
    explicit cFixedString(const char* text) : cString(store_, N) { Assign(text); }
    cFixedString(const cFixedString& o) : cString(store_, N) { Assign(o.Text(), o.Length()); }
    cFixedString& operator=(const char* text) {
        Assign(text);
        return *this;
    }
    cFixedString& operator=(const cFixedString& o) {
        Assign(o.Text(), o.Length());
        return *this;
    }

private:
    char store_[N + 1];
};

using cStr32 = cFixedString<32>;
using cStr255 = cFixedString<255>;

// A string whose capacity can be set.
class cDynString : public cString {
public:
    explicit cDynString(int capacity = 255);
    explicit cDynString(const char* text);
    cDynString(const cDynString& o);
    cDynString& operator=(const cDynString& o);
    using cString::operator=;
    void SetCapacity(int capacity); // keeps the text, cut to the new capacity

private:
    std::vector<char> store_;
};

class cStringList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& At(int i) const { return items_.at(static_cast<size_t>(i)); }
    void Add(const std::string& s) { items_.push_back(s); }
    void Clear() { items_.clear(); }
    // Empties the list, then appends every piece of s between separators (empty pieces kept
    // except after the last separator).
    void Split(const cString& s, char separator);

private:
    std::vector<std::string> items_;
};

// A file name with its directory: a DOS path.
class cFileSpec {
public:
    cFileSpec() = default;
    explicit cFileSpec(const char* path) : path_(path ? path : "") {}
    void Set(const char* path) { path_ = path ? path : ""; }
    const char* Text() const { return path_.c_str(); }
    bool IsEmpty() const { return path_.empty(); }

private:
    std::string path_;
};
