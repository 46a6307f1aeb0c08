/*
 * Implements a hash table from byte strings to byte strings, with a growable array of entries per
 * bucket. BucketOf picks the bucket and SameKey decides equality within it; adding, finding and
 * removing by key rely on both. AddEntry either copies key and value or keeps the caller's
 * pointers, and a flag in the entry tells ReleaseEntry whether to free them. The table holds a
 * single iteration position, shared by HASH_First, HASH_Next and the searches by stored key
 * pointer, so those searches move a running iteration. There is no locking here.
 */
#include "util/hash.h"

#include <stdlib.h>
#include <string.h>

namespace {

const char kVersion[] = "HashTable 1.0.3";
const int kDefaultBuckets = 599;
const int kFirstCapacity = 4;
const int kHashedBytes = 10;

// The lengths leave out the extra NUL that copies carry. A borrowed entry's pointers belong to the
// caller and are not freed here.
struct Entry {
    int borrowed;
    void *key;
    int keyLength;
    void *value;
    int valueLength;
};

// The first count entries are in use, in the order they were added. Growing moves the array, so an
// Entry pointer must not be kept across an add; the key and value blocks it points to do not move.
struct Bucket {
    Entry *entries;
    int count;
    int capacity;
};

unsigned char Upper(unsigned char c)
{
    // Folds ASCII letters only and ignores the locale; other bytes stay as they are.
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

struct HASH_Table {
    Bucket *buckets;
    int bucketCount;
    // The next position Iterate will look at, as a bucket and an index within it.
    int iterBucket;
    int iterEntry;
    // Must not change once entries exist, because it affects the bucket each key was placed in.
    int ignoreCase;
};

namespace {

int BucketOf(const HASH_Table *t, const void *key, int keyLength)
{
    const unsigned char *k = static_cast<const unsigned char *>(key);
    // At most ten bytes count, so longer keys with the same beginning share a bucket and are told
    // apart by SameKey.
    int n = keyLength < kHashedBytes ? keyLength : kHashedBytes;
    long sum = 0;
    for (int i = 0; i < n; ++i) {
        // Case must be folded exactly as in SameKey, or equal keys could land in different
        // buckets.
        unsigned char c = t->ignoreCase ? Upper(k[i]) : k[i];
        // Bytes from 128 up count as negative. Case-sensitive "ab" gives 17 * (97 + 98) = 3315,
        // which is bucket 320 of 599.
        sum += 17L * static_cast<signed char>(c);
    }
    // Makes the sum positive, since a negative remainder would be no valid index. A single byte
    // 0xFF gives -17, which becomes 18.
    if (sum < 0)
        sum = 1 - sum;
    return static_cast<int>(sum % t->bucketCount);
}

bool SameKey(const HASH_Table *t, const Entry &e, const void *key, int keyLength)
{
    // Equal lengths are required first, so the comparisons below stay within both keys.
    if (e.keyLength != keyLength)
        return false;
    if (!t->ignoreCase)
        return memcmp(e.key, key, static_cast<size_t>(keyLength)) == 0;
    const unsigned char *a = static_cast<const unsigned char *>(e.key);
    const unsigned char *b = static_cast<const unsigned char *>(key);
    for (int i = 0; i < keyLength; ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

Entry *FindEntry(HASH_Table *t, const void *key, int keyLength)
{
    // Unusable arguments give the same answer as an absent key.
    if (t == nullptr || key == nullptr || keyLength < 1)
        return nullptr;
    Bucket &b = t->buckets[BucketOf(t, key, keyLength)];
    for (int i = 0; i < b.count; ++i)
        if (SameKey(t, b.entries[i], key, keyLength))
            return &b.entries[i];
    return nullptr;
}

void *CopyBytes(const void *data, int length)
{
    // The extra byte holds a terminating NUL, so copied text can be used as a C string.
    char *copy = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (copy != nullptr) {
        memcpy(copy, data, static_cast<size_t>(length));
        copy[length] = '\0';
    }
    return copy;
}

void ReleaseEntry(Entry &e)
{
    if (!e.borrowed) {
        free(e.key);
        free(e.value);
    }
}

int AddEntry(HASH_Table *t, const void *key, int keyLength, const void *value,
             int valueLength, bool borrowed)
{
    if (t == nullptr || key == nullptr || value == nullptr || keyLength < 1 || valueLength < 1)
        return HASH_BADARG;
    // An existing key is refused and its value kept; replacing a value takes a removal first.
    if (FindEntry(t, key, keyLength) != nullptr)
        return HASH_EXISTS;
    Bucket &b = t->buckets[BucketOf(t, key, keyLength)];
    if (b.count == b.capacity) {
        // Capacity starts at 4 and doubles: 4, 8, 16 and so on.
        int capacity = b.capacity == 0 ? kFirstCapacity : b.capacity * 2;
        Entry *grown = static_cast<Entry *>(malloc(sizeof(Entry) * static_cast<size_t>(capacity)));
        // The bucket has not been touched yet, so its old array stays in use when memory is short.
        if (grown == nullptr)
            return HASH_NOMEM;
        if (b.count > 0)
            memcpy(grown, b.entries, sizeof(Entry) * static_cast<size_t>(b.count));
        free(b.entries);
        b.entries = grown;
        b.capacity = capacity;
    }
    Entry e;
    e.borrowed = borrowed ? 1 : 0;
    e.keyLength = keyLength;
    e.valueLength = valueLength;
    if (borrowed) {
        // The const is cast away merely to fit the shared field; this code neither writes to nor
        // frees borrowed data.
        e.key = const_cast<void *>(key);
        e.value = const_cast<void *>(value);
    } else {
        e.key = CopyBytes(key, keyLength);
        e.value = CopyBytes(value, valueLength);
        // Either copy may have failed. free accepts null, so both can be released without asking
        // which, and the count has not yet been raised.
        if (e.key == nullptr || e.value == nullptr) {
            free(e.key);
            free(e.value);
            return HASH_NOMEM;
        }
    }
    b.entries[b.count++] = e;
    return 0;
}

// The entry at the iteration position or after it; advances past it.
Entry *Iterate(HASH_Table *t)
{
    if (t == nullptr)
        return nullptr;
    // Empty buckets are passed over. With bucket counts 0, 2, 0 the calls return the two entries
    // of bucket 1 and then null, and keep returning null until the position is reset.
    while (t->iterBucket < t->bucketCount) {
        Bucket &b = t->buckets[t->iterBucket];
        if (t->iterEntry < b.count)
            return &b.entries[t->iterEntry++];
        t->iterBucket++;
        t->iterEntry = 0;
    }
    return nullptr;
}

int Deliver(Entry *e, const void **key, int *keyLength, void **value, int *valueLength)
{
    if (e == nullptr)
        return 0;
    if (key != nullptr)
        *key = e->key;
    if (keyLength != nullptr)
        *keyLength = e->keyLength;
    if (value != nullptr)
        *value = e->value;
    if (valueLength != nullptr)
        *valueLength = e->valueLength;
    return 1;
}

Entry *FindStored(HASH_Table *t, const void *keyPointer)
{
    if (t == nullptr)
        return nullptr;
    // Compares key addresses, not contents, so it has to walk the table rather than hash. The
    // position is left just after the match, or at the end when there is none.
    t->iterBucket = 0;
    t->iterEntry = 0;
    for (Entry *e = Iterate(t); e != nullptr; e = Iterate(t))
        if (e->key == keyPointer)
            return e;
    return nullptr;
}

}  // namespace

extern "C" {

const char *HASH_Version(char *buffer, int size)
{
    if (buffer != nullptr && size > 0) {
        size_t n = strlen(kVersion);
        // Cuts the text to leave room for the NUL: size 5 yields "Hash". The return value is the
        // full text regardless.
        if (n > static_cast<size_t>(size) - 1)
            n = static_cast<size_t>(size) - 1;
        memcpy(buffer, kVersion, n);
        buffer[n] = '\0';
    }
    return kVersion;
}

HASH_Table *HASH_Create(int buckets, int ignoreCase)
{
    // Negative counts get the default as well as 0.
    if (buckets <= 0)
        buckets = kDefaultBuckets;
    HASH_Table *t = static_cast<HASH_Table *>(calloc(1, sizeof(HASH_Table)));
    if (t == nullptr)
        return nullptr;
    // Zeroed buckets are valid empty ones: no array, count 0 and capacity 0.
    t->buckets = static_cast<Bucket *>(calloc(static_cast<size_t>(buckets), sizeof(Bucket)));
    if (t->buckets == nullptr) {
        free(t);
        return nullptr;
    }
    t->bucketCount = buckets;
    t->ignoreCase = ignoreCase ? 1 : 0;
    return t;
}

void HASH_Destroy(HASH_Table *table)
{
    if (table == nullptr)
        return;
    for (int i = 0; i < table->bucketCount; ++i) {
        Bucket &b = table->buckets[i];
        // Keys and values go before the array that holds their pointers; borrowed ones are left to
        // the caller.
        for (int j = 0; j < b.count; ++j)
            ReleaseEntry(b.entries[j]);
        free(b.entries);
    }
    free(table->buckets);
    free(table);
}

int HASH_Add(HASH_Table *table, const void *key, int keyLength, const void *value,
             int valueLength)
{
    return AddEntry(table, key, keyLength, value, valueLength, false);
}

int HASH_AddBorrowed(HASH_Table *table, const void *key, int keyLength, const void *value,
                     int valueLength)
{
    return AddEntry(table, key, keyLength, value, valueLength, true);
}

int HASH_Remove(HASH_Table *table, const void *key, int keyLength)
{
    if (table == nullptr || key == nullptr || keyLength < 1)
        return HASH_NOTFOUND;
    Bucket &b = table->buckets[BucketOf(table, key, keyLength)];
    int removed = 0;
    for (int i = 0; i < b.count;) {
        if (SameKey(table, b.entries[i], key, keyLength)) {
            ReleaseEntry(b.entries[i]);
            // Closes the gap and keeps the order. Removing index 1 of 3 moves one entry; removing
            // the last moves none. The index then stays put, because the next entry has slid into
            // it.
            memmove(&b.entries[i], &b.entries[i + 1], sizeof(Entry) * static_cast<size_t>(b.count - i - 1));
            --b.count;
            ++removed;
        } else {
            ++i;
        }
    }
    return removed > 0 ? 0 : HASH_NOTFOUND;
}

void *HASH_Lookup(HASH_Table *table, const void *key, int keyLength, void *buffer)
{
    Entry *e = FindEntry(table, key, keyLength);
    if (e == nullptr)
        return nullptr;
    // The buffer must have room for the whole value, as HASH_ValueLength reports it; the extra NUL
    // is not copied.
    if (buffer != nullptr)
        memcpy(buffer, e->value, static_cast<size_t>(e->valueLength));
    return e->value;
}

const void *HASH_FindKey(HASH_Table *table, const void *key, int keyLength)
{
    Entry *e = FindEntry(table, key, keyLength);
    // Returns the key as stored, so in a table that ignores case the spelling may differ from the
    // one asked for. This pointer is what the stored-key functions search for.
    return e != nullptr ? e->key : nullptr;
}

int HASH_ValueLength(HASH_Table *table, const void *key, int keyLength)
{
    Entry *e = FindEntry(table, key, keyLength);
    // Stored lengths are at least 1, so 0 can only mean that there is no such entry.
    return e != nullptr ? e->valueLength : 0;
}

int HASH_First(HASH_Table *table, const void **key, int *keyLength, void **value,
               int *valueLength)
{
    if (table == nullptr)
        return 0;
    table->iterBucket = 0;
    table->iterEntry = 0;
    return Deliver(Iterate(table), key, keyLength, value, valueLength);
}

int HASH_Next(HASH_Table *table, const void **key, int *keyLength, void **value,
              int *valueLength)
{
    // Continues from the shared position; on a new table this starts at the first entry even
    // without HASH_First.
    return Deliver(Iterate(table), key, keyLength, value, valueLength);
}

int HASH_FindStoredKey(HASH_Table *table, const void *keyPointer, const void **key,
                       int *keyLength)
{
    return Deliver(FindStored(table, keyPointer), key, keyLength, nullptr, nullptr);
}

int HASH_StoredKeyLength(HASH_Table *table, const void *keyPointer)
{
    Entry *e = FindStored(table, keyPointer);
    return e != nullptr ? e->keyLength : 0;
}

const void *HASH_CopyStoredKey(HASH_Table *table, const void *keyPointer, void *buffer)
{
    Entry *e = FindStored(table, keyPointer);
    if (e == nullptr)
        return nullptr;
    // Copies keyLength bytes without the NUL, so the buffer needs the size given by
    // HASH_StoredKeyLength.
    if (buffer != nullptr)
        memcpy(buffer, e->key, static_cast<size_t>(e->keyLength));
    return e->key;
}

}  // extern "C"
