/*
 * Keeps doubly linked lists of untyped data pointers, with the first node standing for the whole
 * list and a null pointer for the empty one. A call that may change the front returns the head to
 * use from then on, so callers store the result. Nodes come from malloc and only point at their
 * data: lists built from other lists share the data, while splitting, joining and filling gaps
 * allocate text of their own. No tail is kept, so each append walks the list. The calls that build
 * a list from others pass every element through AddTo and end in Finish, which drops a half-built
 * result.
 */
#include "util/list.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

LIST_Node *NewNode(void *data)
{
    LIST_Node *node = static_cast<LIST_Node *>(malloc(sizeof(LIST_Node)));
    if (node != nullptr) {
        node->data = data;
        node->prev = nullptr;
        node->next = nullptr;
    }
    return node;
}

char *CopyRange(const char *begin, const char *end)
{
    size_t n = static_cast<size_t>(end - begin);
    char *s = static_cast<char *>(malloc(n + 1));
    if (s != nullptr) {
        memcpy(s, begin, n);
        s[n] = '\0';
    }
    return s;
}

// Takes the node's data first and the sought data second, the order in which LIST_Find and
// LIST_InsertSorted call every LIST_Compare.
int CompareText(const void *nodeData, const void *data)
{
    return strcmp(static_cast<const char *>(nodeData), static_cast<const char *>(data));
}

// Reads the text as unsigned char because toupper is only defined for such values and EOF. Equal
// zeros end the loop, and a shorter text sorts first: "abc" against "AB" gives 'C' - 0, which is
// positive.
int CompareTextNoCase(const void *nodeData, const void *data)
{
    const unsigned char *a = static_cast<const unsigned char *>(nodeData);
    const unsigned char *b = static_cast<const unsigned char *>(data);
    for (;; ++a, ++b) {
        int ca = toupper(*a), cb = toupper(*b);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

// Adds data to a result list: sorted (unique or not) or appended.
LIST_Node *AddTo(LIST_Node *head, void *data, bool sorted, bool unique, LIST_Compare compare,
                 bool *failed)
{
    LIST_Node *result;
    if (sorted) {
        int inserted = 0;
        result = LIST_InsertSorted(head, data, unique, &inserted, compare);
    } else {
        result = LIST_Append(head, data);
    }
    // Null can only mean a failed allocation here: a duplicate turned away by LIST_InsertSorted
    // returns the head, which is not null since the list held the duplicate. The old head is
    // handed back so that Finish can still free what was built.
    if (result == nullptr) {
        *failed = true;
        return head;
    }
    return result;
}

// A list built from others is all or nothing: on a failed node it is freed.
LIST_Node *Finish(LIST_Node *head, bool failed)
{
    if (failed) {
        // Frees the nodes alone, as their data still belongs to the lists they were taken from. An
        // empty result is null as well, so a caller cannot tell it from a failure by the return
        // value.
        LIST_Free(head);
        return nullptr;
    }
    return head;
}

}  // namespace

extern "C" {

// On failure the result is null but the list is unchanged, so a caller that overwrites its only
// head pointer with the result loses the list.
LIST_Node *LIST_Append(LIST_Node *head, void *data)
{
    LIST_Node *node = NewNode(data);
    if (node == nullptr)
        return nullptr;
    if (head == nullptr)
        return node;
    LIST_Node *last = LIST_Last(head);
    last->next = node;
    node->prev = last;
    return head;
}

LIST_Node *LIST_Prepend(LIST_Node *head, void *data)
{
    LIST_Node *node = NewNode(data);
    if (node == nullptr)
        return nullptr;
    node->next = head;
    if (head != nullptr)
        head->prev = node;
    return node;
}

LIST_Node *LIST_InsertAt(LIST_Node *head, int n, void *data)
{
    if (n <= 0)
        return LIST_Prepend(head, data);
    // Positions count from 0 and must name an existing node: with three nodes, 2 inserts before
    // the last, while 3 finds nothing and gives null with the list left as it was.
    LIST_Node *at = LIST_Nth(head, n);
    if (at == nullptr)
        return nullptr;
    return LIST_InsertBefore(head, at, data);
}

LIST_Node *LIST_InsertBefore(LIST_Node *head, LIST_Node *node, void *data)
{
    // Both a null node and the head itself mean the front, the one case in which the returned head
    // is a new node.
    if (node == nullptr || node == head)
        return LIST_Prepend(head, data);
    LIST_Node *added = NewNode(data);
    if (added == nullptr)
        return nullptr;
    added->prev = node->prev;
    added->next = node;
    if (node->prev != nullptr)
        node->prev->next = added;
    node->prev = added;
    return head;
}

LIST_Node *LIST_InsertAfter(LIST_Node *head, LIST_Node *node, void *data)
{
    if (node == nullptr)
        return LIST_Append(head, data);
    LIST_Node *added = NewNode(data);
    if (added == nullptr)
        return nullptr;
    added->prev = node;
    added->next = node->next;
    if (node->next != nullptr)
        node->next->prev = added;
    node->next = added;
    return head;
}

// Expects a list already in the order of `compare`. The result alone does not show whether a
// duplicate was turned away, which is what `inserted` is for.
LIST_Node *LIST_InsertSorted(LIST_Node *head, void *data, int unique, int *inserted,
                             LIST_Compare compare)
{
    if (inserted != nullptr)
        *inserted = 0;
    LIST_Node *node = head;
    while (node != nullptr) {
        int c = compare(node->data, data);
        if (c == 0 && unique)
            return head;
        // Stops at the first node that is not smaller, so an equal element goes in front of its
        // equals: adding a second 3 to 1, 3, 5 puts it before the old 3.
        if (c >= 0)
            break;
        node = node->next;
    }
    LIST_Node *result = node != nullptr ? LIST_InsertBefore(head, node, data) : LIST_Append(head, data);
    if (result != nullptr && inserted != nullptr)
        *inserted = 1;
    return result;
}

// Matches the pointer itself, not what it points to, so no compare function is needed.
LIST_Node *LIST_FindData(LIST_Node *head, const void *pointer)
{
    for (LIST_Node *n = head; n != nullptr; n = n->next)
        if (n->data == pointer)
            return n;
    return nullptr;
}

LIST_Node *LIST_Find(LIST_Node *head, const void *data, LIST_Compare compare)
{
    for (LIST_Node *n = head; n != nullptr; n = n->next)
        if (compare(n->data, data) == 0)
            return n;
    return nullptr;
}

LIST_Node *LIST_FindText(LIST_Node *head, const char *text, int ignoreCase)
{
    return LIST_Find(head, text, ignoreCase ? CompareTextNoCase : CompareText);
}

LIST_Node *LIST_Unlink(LIST_Node *head, LIST_Node *node)
{
    if (node == nullptr)
        return head;
    // The head moves on before the node's links are cleared below, since its successor is known
    // only from them.
    if (node == head)
        head = node->next;
    if (node->prev != nullptr)
        node->prev->next = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    // Leaves the node standing alone, so that it can be freed or kept without leading back into
    // the list.
    node->prev = node->next = nullptr;
    return head;
}

LIST_Node *LIST_Remove(LIST_Node *head, LIST_Node *node)
{
    head = LIST_Unlink(head, node);
    free(node);
    return head;
}

LIST_Node *LIST_RemoveWithData(LIST_Node *head, LIST_Node *node)
{
    // The data must go first, as LIST_Remove frees the node that points to it. It has to come from
    // malloc or its kin.
    if (node != nullptr)
        free(node->data);
    return LIST_Remove(head, node);
}

// Takes the list apart without freeing anything: the nodes and their data stay allocated, so the
// caller must hold other pointers to them.
LIST_Node *LIST_UnlinkAll(LIST_Node *head)
{
    while (head != nullptr) {
        LIST_Node *next = head->next;
        head->prev = head->next = nullptr;
        head = next;
    }
    return nullptr;
}

LIST_Node *LIST_Free(LIST_Node *head)
{
    while (head != nullptr) {
        // Read before the node is freed, after which its link may no longer be touched.
        LIST_Node *next = head->next;
        free(head);
        head = next;
    }
    return nullptr;
}

LIST_Node *LIST_FreeWithData(LIST_Node *head)
{
    while (head != nullptr) {
        LIST_Node *next = head->next;
        free(head->data);
        free(head);
        head = next;
    }
    return nullptr;
}

LIST_Node *LIST_Last(LIST_Node *head)
{
    if (head == nullptr)
        return nullptr;
    while (head->next != nullptr)
        head = head->next;
    return head;
}

int LIST_Count(LIST_Node *head)
{
    int n = 0;
    for (; head != nullptr; head = head->next)
        ++n;
    return n;
}

LIST_Node *LIST_Nth(LIST_Node *head, int n)
{
    if (n < 0)
        return nullptr;
    // Position 0 takes no step and gives the head; a position at or past the count runs off the
    // end and gives null.
    while (head != nullptr && n-- > 0)
        head = head->next;
    return head;
}

// Swaps the two links of each node, moving on by the saved old `next`. The last node visited
// becomes the new head, and an empty list stays null.
LIST_Node *LIST_Reverse(LIST_Node *head)
{
    LIST_Node *last = head;
    while (head != nullptr) {
        LIST_Node *next = head->next;
        head->next = head->prev;
        head->prev = next;
        last = head;
        head = next;
    }
    return last;
}

// Keeps empty pieces: "a,,b" split at ',' gives "a", "" and "b", "a," gives "a" and "", and an
// empty text gives one empty piece. Each piece is a copy owned by the list, to be released with
// LIST_FreeWithData.
LIST_Node *LIST_Split(const char *text, int character)
{
    if (text == nullptr)
        return nullptr;
    LIST_Node *head = nullptr;
    bool failed = false;
    const char *start = text;
    for (;;) {
        const char *end = strchr(start, character);
        // With no further separator the piece runs to the end of the text. A separator of '\0'
        // never splits, so the whole text becomes one piece.
        if (character == '\0' || end == nullptr)
            end = start + strlen(start);
        char *piece = CopyRange(start, end);
        LIST_Node *next = piece != nullptr ? LIST_Append(head, piece) : nullptr;
        if (next == nullptr) {
            // The piece is not in the list yet, so freeing the list below would miss it; it may be
            // null, which free accepts.
            free(piece);
            failed = true;
            break;
        }
        head = next;
        if (*end == '\0')
            break;
        start = end + 1;
    }
    if (failed)
        return LIST_FreeWithData(head);
    return head;
}

LIST_Node *LIST_SplitTrimmed(const char *text, int character)
{
    LIST_Node *head = LIST_Split(text, character);
    LIST_Node *node = head;
    while (node != nullptr) {
        // Taken first because a piece that trims to nothing is removed along with its node.
        LIST_Node *next = node->next;
        char *s = static_cast<char *>(node->data);
        char *b = s;
        while (*b && isspace(static_cast<unsigned char>(*b)))
            ++b;
        char *e = b + strlen(b);
        while (e > b && isspace(static_cast<unsigned char>(e[-1])))
            --e;
        *e = '\0';
        // Shifts the text to the start of its block, since that address is the one to free later.
        // The ranges may overlap, hence memmove, and the extra byte carries the terminator: " a b
        // " moves 4 bytes to give "a b".
        memmove(s, b, static_cast<size_t>(e - b) + 1);
        if (*s == '\0')
            head = LIST_RemoveWithData(head, node);
        node = next;
    }
    return head;
}

char *LIST_Join(LIST_Node *head, int separator)
{
    // One byte for the terminator plus, for each text, its length and a separator. "ab" and "c"
    // reserve 6 bytes and use 5, as no separator precedes the first.
    size_t total = 1;
    for (LIST_Node *n = head; n != nullptr; n = n->next)
        total += strlen(static_cast<const char *>(n->data)) + 1;
    char *out = static_cast<char *>(malloc(total));
    if (out == nullptr)
        return nullptr;
    char *o = out;
    for (LIST_Node *n = head; n != nullptr; n = n->next) {
        if (n != head && separator != 0)
            *o++ = static_cast<char>(separator);
        size_t len = strlen(static_cast<const char *>(n->data));
        memcpy(o, n->data, len);
        o += len;
    }
    *o = '\0';
    return out;
}

// Copies the nodes but shares the data. Without a compare function the order is kept; with one the
// copy is sorted, and duplicates stay.
LIST_Node *LIST_Copy(LIST_Node *head, LIST_Compare compare)
{
    LIST_Node *out = nullptr;
    bool failed = false;
    for (LIST_Node *n = head; n != nullptr && !failed; n = n->next)
        out = AddTo(out, n->data, compare != nullptr, false, compare, &failed);
    return Finish(out, failed);
}

// The data in the result comes from `a`; `b` is only searched, once for each element of `a`.
LIST_Node *LIST_Intersection(LIST_Node *a, LIST_Node *b, int sorted, LIST_Compare compare)
{
    LIST_Node *out = nullptr;
    bool failed = false;
    for (LIST_Node *n = a; n != nullptr && !failed; n = n->next)
        if (LIST_Find(b, n->data, compare) != nullptr)
            out = AddTo(out, n->data, sorted != 0, true, compare, &failed);
    return Finish(out, failed);
}

// Gathers what is in just one of the two lists: 1, 2 and 2, 3 give 1, 3. Elements are looked up in
// the other list and not in the result, so one that occurs twice in `a` and not in `b` appears
// twice.
LIST_Node *LIST_Difference(LIST_Node *a, LIST_Node *b, int sorted, LIST_Compare compare)
{
    LIST_Node *out = nullptr;
    bool failed = false;
    for (LIST_Node *n = a; n != nullptr && !failed; n = n->next)
        if (LIST_Find(b, n->data, compare) == nullptr)
            out = AddTo(out, n->data, sorted != 0, false, compare, &failed);
    for (LIST_Node *n = b; n != nullptr && !failed; n = n->next)
        if (LIST_Find(a, n->data, compare) == nullptr)
            out = AddTo(out, n->data, sorted != 0, false, compare, &failed);
    return Finish(out, failed);
}

LIST_Node *LIST_Union(LIST_Node *a, LIST_Node *b, int sorted, LIST_Compare compare)
{
    LIST_Node *out = nullptr;
    bool failed = false;
    for (LIST_Node *n = a; n != nullptr && !failed; n = n->next)
        out = AddTo(out, n->data, true, true, compare, &failed);
    for (LIST_Node *n = b; n != nullptr && !failed; n = n->next)
        out = AddTo(out, n->data, sorted != 0, true, compare, &failed);
    return Finish(out, failed);
}

LIST_Node *LIST_Concat(LIST_Node *a, LIST_Node *b, int sorted, LIST_Compare compare)
{
    LIST_Node *out = nullptr;
    bool failed = false;
    for (LIST_Node *n = a; n != nullptr && !failed; n = n->next)
        out = AddTo(out, n->data, sorted != 0, false, compare, &failed);
    for (LIST_Node *n = b; n != nullptr && !failed; n = n->next)
        out = AddTo(out, n->data, sorted != 0, false, compare, &failed);
    return Finish(out, failed);
}

LIST_Node *LIST_AppendAll(LIST_Node *head, LIST_Node *other)
{
    if (other == nullptr)
        return head;
    // Copy first, so that a failure leaves the list as it was.
    LIST_Node *copy = LIST_Copy(other, nullptr);
    // `other` is not empty here, so null can only be a failed allocation. As the copy is complete
    // before it is linked, a list can also be appended to itself.
    if (copy == nullptr)
        return nullptr;
    LIST_Node *last = LIST_Last(head);
    if (last == nullptr)
        return copy;
    last->next = copy;
    copy->prev = last;
    return head;
}

LIST_Node *LIST_InsertBetween(LIST_Node *head, const char *text)
{
    if (text == nullptr)
        text = "";
    // Make every new node first, so that a failure leaves the list as it was.
    int gaps = LIST_Count(head) - 1;
    LIST_Node *fresh = nullptr;
    for (int i = 0; i < gaps; ++i) {
        // Each gap gets its own copy of the text, so that LIST_FreeWithData can later free every
        // node's data once.
        char *copy = strdup(text);
        LIST_Node *next = copy != nullptr ? LIST_Prepend(fresh, copy) : nullptr;
        if (next == nullptr) {
            free(copy);
            LIST_FreeWithData(fresh);
            return nullptr;
        }
        fresh = next;
    }
    for (LIST_Node *n = head; n != nullptr && n->next != nullptr;) {
        LIST_Node *next = n->next;
        LIST_Node *added = fresh;
        // Cannot run out: this loop passes as many gaps as were counted above, two for three
        // nodes.
        fresh = fresh->next;
        added->prev = n;
        added->next = next;
        n->next = added;
        next->prev = added;
        // Goes on from the old successor, not from the node just added, which would otherwise open
        // a new gap to fill.
        n = next;
    }
    return head;
}

}  // extern "C"
