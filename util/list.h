/* Null-terminated doubly linked lists of data pointers.
 *
 * A list is its head node; the empty list is null. Every function that may
 * change the head returns the new head. Nodes are allocated per element; the
 * data belongs to the caller unless a function says it frees or allocates
 * it (texts made here are heap copies, released with free or UTIL_Free). */
#ifndef TWK_CORE_UTIL_LIST_H
#define TWK_CORE_UTIL_LIST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LIST_Node {
    void *data;
    struct LIST_Node *prev;
    struct LIST_Node *next;
} LIST_Node;

/* Compares a node's data with the given data: < 0, 0 or > 0. */
typedef int (*LIST_Compare)(const void *nodeData, const void *data);

LIST_Node *LIST_Append(LIST_Node *head, void *data);
LIST_Node *LIST_Prepend(LIST_Node *head, void *data);
LIST_Node *LIST_InsertAt(LIST_Node *head, int n, void *data);
LIST_Node *LIST_InsertBefore(LIST_Node *head, LIST_Node *node, void *data);
LIST_Node *LIST_InsertAfter(LIST_Node *head, LIST_Node *node, void *data);
LIST_Node *LIST_InsertSorted(LIST_Node *head, void *data, int unique,
                             int *inserted, LIST_Compare compare);
LIST_Node *LIST_FindData(LIST_Node *head, const void *pointer);
LIST_Node *LIST_Find(LIST_Node *head, const void *data, LIST_Compare compare);
LIST_Node *LIST_FindText(LIST_Node *head, const char *text, int ignoreCase);
LIST_Node *LIST_Unlink(LIST_Node *head, LIST_Node *node);
LIST_Node *LIST_Remove(LIST_Node *head, LIST_Node *node);
LIST_Node *LIST_RemoveWithData(LIST_Node *head, LIST_Node *node);
LIST_Node *LIST_UnlinkAll(LIST_Node *head);
LIST_Node *LIST_Free(LIST_Node *head);
LIST_Node *LIST_FreeWithData(LIST_Node *head);
LIST_Node *LIST_Last(LIST_Node *head);
int LIST_Count(LIST_Node *head);
LIST_Node *LIST_Nth(LIST_Node *head, int n);
LIST_Node *LIST_Reverse(LIST_Node *head);
LIST_Node *LIST_Split(const char *text, int character);
LIST_Node *LIST_SplitTrimmed(const char *text, int character);
char *LIST_Join(LIST_Node *head, int separator);
LIST_Node *LIST_Copy(LIST_Node *head, LIST_Compare compare);
LIST_Node *LIST_Intersection(LIST_Node *a, LIST_Node *b, int sorted, LIST_Compare compare);
LIST_Node *LIST_Difference(LIST_Node *a, LIST_Node *b, int sorted, LIST_Compare compare);
LIST_Node *LIST_Union(LIST_Node *a, LIST_Node *b, int sorted, LIST_Compare compare);
LIST_Node *LIST_Concat(LIST_Node *a, LIST_Node *b, int sorted, LIST_Compare compare);
LIST_Node *LIST_AppendAll(LIST_Node *head, LIST_Node *other);
LIST_Node *LIST_InsertBetween(LIST_Node *head, const char *text);

#ifdef __cplusplus
}
#endif

#endif
