// The framework's object root and class identity.
#pragma once

#include <cstdint>

// Gives framework objects a run-time type test that needs no compiler type information. Each class
// has one static record holding its name and a pointer to its base's record, so the records form a
// chain up the single-inheritance line. IsA climbs the same line through the classes' own
// overrides, comparing record addresses, not names.
struct cClassRecord {
    const char* name;
    const cClassRecord* base;
};

class cObject {
public:
    virtual ~cObject();
    virtual int IsEqual(const cObject* other) const;
    virtual int Compare(const cObject* other) const;
    virtual uint32_t Hash() const;
    // The object itself when rec is its class record or one of its bases', else null.
    virtual cObject* IsA(const cClassRecord* rec);
    // Virtual, so it gives the record of the object's actual class, while the static ClassRecord
    // gives that of the class it is called on.
    virtual const cClassRecord* ClassId() const;
    static const cClassRecord* ClassRecord();
};

// Class identity of a class derived (singly) from Base.
#define DECLARE_CLASS_IDENTITY()                                                                   \
public:                                                                                            \
    cObject* IsA(const cClassRecord* rec) override;                                                \
    const cClassRecord* ClassId() const override;                                                  \
    static const cClassRecord* ClassRecord();

// The qualified Base::IsA call bypasses virtual dispatch; an unqualified one would recurse without
// end. Asking a yWinsock for ySocket's record fails the first comparison, then matches one level
// up and returns the object. Base must therefore be the direct base, or the levels between would
// be skipped.
#define DEFINE_CLASS_IDENTITY(Cls, Base)                                                           \
    const cClassRecord* Cls::ClassRecord() {                                                       \
        static const cClassRecord rec{#Cls, Base::ClassRecord()};                                  \
        return &rec;                                                                               \
    }                                                                                              \
    cObject* Cls::IsA(const cClassRecord* rec) {                                                   \
        return rec == ClassRecord() ? this : Base::IsA(rec);                                       \
    }                                                                                              \
    const cClassRecord* Cls::ClassId() const {                                                     \
        return ClassRecord();                                                                      \
    }
