/* Hash tables keyed by byte strings.
 *
 * Results: 0 for success and the negative codes below. Copied keys and
 * values are stored with an extra terminating NUL byte; borrowed ones stay
 * the caller's and must outlive their entry. */
#ifndef TWK_CORE_UTIL_HASH_H
#define TWK_CORE_UTIL_HASH_H

#ifdef __cplusplus
extern "C" {
#endif

#define HASH_BADARG (-2)    /* null key or value, or a length below 1 */
#define HASH_NOMEM (-3)     /* out of memory; the table is unchanged */
#define HASH_EXISTS (-4)    /* the key is already present */
#define HASH_NOTFOUND (-5)  /* no entry with the key */

typedef struct HASH_Table HASH_Table;

/* Copies "HashTable 1.0.3" into buffer (when given, terminated within size);
 * returns the static version text. */
const char *HASH_Version(char *buffer, int size);
/* A table of that many buckets (0: 599); null when memory is short. */
HASH_Table *HASH_Create(int buckets, int ignoreCase);
void HASH_Destroy(HASH_Table *table);
int HASH_Add(HASH_Table *table, const void *key, int keyLength,
             const void *value, int valueLength);
int HASH_AddBorrowed(HASH_Table *table, const void *key, int keyLength,
                     const void *value, int valueLength);
int HASH_Remove(HASH_Table *table, const void *key, int keyLength);
/* The stored value (copied into buffer when given), or null. */
void *HASH_Lookup(HASH_Table *table, const void *key, int keyLength, void *buffer);
const void *HASH_FindKey(HASH_Table *table, const void *key, int keyLength);
int HASH_ValueLength(HASH_Table *table, const void *key, int keyLength);
/* Iteration in bucket order; 1 with the outputs set, 0 at the end. Outputs
 * may be null. */
int HASH_First(HASH_Table *table, const void **key, int *keyLength,
               void **value, int *valueLength);
int HASH_Next(HASH_Table *table, const void **key, int *keyLength,
              void **value, int *valueLength);
/* The entry whose stored key is exactly the pointer keyPointer. */
int HASH_FindStoredKey(HASH_Table *table, const void *keyPointer,
                       const void **key, int *keyLength);
int HASH_StoredKeyLength(HASH_Table *table, const void *keyPointer);
const void *HASH_CopyStoredKey(HASH_Table *table, const void *keyPointer, void *buffer);

#ifdef __cplusplus
}
#endif

#endif
