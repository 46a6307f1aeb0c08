// Reference-counted, copy-on-write 8-bit string.
#ifndef CORE_KPSTRING_H
#define CORE_KPSTRING_H

#include <iosfwd>

template <class T> class KPList;

class KPString {
public:
    // The shared representation: a count of the strings that point to it,
    // the length and an owned, NUL-terminated buffer.
    class Data {
    public:
        Data(int len, char* buf) : refs(0), length(len), buffer(buf) {}
        virtual ~Data();

        // A new representation of n characters (content undefined, terminator
        // set) with count 0; n <= 0 gives the shared empty representation.
        static Data* Create(int n);
        // The one shared empty representation; never counted, never deleted.
        static Data* Empty();

        int refs;
        int length;
        char* buffer;
    };

    KPString();
    KPString(const KPString& other);
    KPString(const char* text);      // a null pointer gives the empty string
    KPString(char c, int n);
    ~KPString();

    KPString& operator=(const KPString& other);
    KPString& operator=(const char* text);

    const char* c_str() const { return rep_->buffer; }
    int length() const { return rep_->length; }
    // Unshares first, also when the caller only reads.
    char& operator[](int i);
    char operator[](int i) const;
    bool is_blank() const;

    bool operator==(const KPString& other) const;
    bool operator==(const char* text) const;
    bool operator!=(const KPString& other) const { return !(*this == other); }
    bool operator!=(const char* text) const { return !(*this == text); }
    bool contains(const char* text) const;

    KPString operator+(const KPString& other) const;
    KPString operator+(const char* text) const;
    friend KPString operator+(const char* text, const KPString& s);
    KPString& operator+=(const KPString& other);
    KPString& operator+=(const char* text);

    KPString substr(int start, int count) const;
    KPString& cut(int start, int count);
    KPString& replace_substr(const KPString& text, int start, int count);
    KPString& replace_substr(const char* text, int start, int count);
    KPString& insert(const KPString& text, int pos);
    KPString& insert(const char* text, int pos);
    KPString& upper();
    KPString& lower();
    int index_of(const char* text, int start = 0) const;
    int index_of(char c, int start = 0) const;

    KPList<KPString> split(const char* delimiters) const;
    KPList<KPString> split(char delimiter) const;
    KPList<KPString> split_all(char delimiter) const;

    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static KPString format(const char* format, ...) __attribute__((format(printf, 1, 2)));

    void read_until(std::istream& in, const char* delimiters);
    void read_token(std::istream& in, const char* delimiters);

    void set_length(int n);
    void share(Data* rep);
    void make_unique();

private:
    explicit KPString(Data* rep);
    void release();
    void checkRange(int& start, int& count, const char* op) const;
    void checkIndex(int& pos, const char* op) const;
    void rebuild(int start, int count, const char* text, int textLen);

    Data* rep_;
};

std::ostream& operator<<(std::ostream& out, const KPString& s);

#endif

// The split operations return lists; bring the list in after KPString is
// complete so every user of split() sees both.
#include "core/kplist.h"
