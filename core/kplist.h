// Doubly linked list with an iterator guard, its iterator, a fixed-size
// array and a pair. Misuse throws TWKEx with the template's name as source.
#ifndef CORE_KPLIST_H
#define CORE_KPLIST_H

#include <new>

#include "core/debugtrace.h"

// Throws TWKEx (source, message); kept out of line so this header does not
// depend on the exception's definition.
[[noreturn]] void KPThrowRefusal(const char* source, const char* message);

template <class T> class KPIterator;

// Counts the iterators standing on it. While there are some, clearing, assigning, inserting,
// removing and destroying throw, because an iterator keeps a bare pointer to a node; append and
// prepend stay allowed, since they free no node and only link a new one at an end.
template <class T>
class KPList {
public:
    KPList() : count_(0), iterators_(0), head_(nullptr), tail_(nullptr) {}
    // The delegated constructor has finished before the copying starts, so if copying an element
    // throws, the destructor still runs and frees the nodes made so far.
    KPList(const KPList& other) : KPList() { *this = other; }

    // Refuses (throws) while iterators are present.
    virtual ~KPList() noexcept(false)
    {
        // The noexcept(false) above is needed for this throw: destructors are noexcept by default,
        // and an exception leaving one would end the program.
        if (iterators_ != 0)
            KPThrowRefusal("KPList", "~KPList() - cannot destroy, iterators present");
        freeNodes();
    }

    void clear()
    {
        if (iterators_ != 0)
            KPThrowRefusal("KPList", "clear() - cannot clear, iterators present");
        freeNodes();
    }

    KPList& operator=(const KPList& other)
    {
        // Must come first: freeing the nodes would otherwise destroy the source as well.
        if (&other == this)
            return *this;
        if (iterators_ != 0)
            KPThrowRefusal("KPList", "operator=() - cannot reassign, iterators present");
        freeNodes();
        for (Node* n = other.head_; n; n = n->next)
            append(n->elem);
        return *this;
    }

    void append(const T& elem)
    {
        Node* n = newNode(elem);
        n->prev = tail_;
        if (tail_)
            tail_->next = n;
        else
            head_ = n;
        tail_ = n;
        ++count_;
    }

    void prepend(const T& elem)
    {
        Node* n = newNode(elem);
        n->next = head_;
        if (head_)
            head_->prev = n;
        else
            tail_ = n;
        head_ = n;
        ++count_;
    }

    // Puts the element in front of the one now at pos. A pos at or past the end appends: with 3
    // elements, insert(7, x) makes x the fourth. Both ends are handled early, so at->prev below is
    // not null.
    void insert(int pos, const T& elem)
    {
        if (iterators_ != 0)
            KPThrowRefusal("KPList", "insert() - cannot insert, iterators present");
        if (pos < 0)
            KPThrowRefusal("KPList", "insert() - invalid index");
        if (pos == 0) {
            prepend(elem);
            return;
        }
        if (pos >= count_) {
            append(elem);
            return;
        }
        Node* at = nodeAt(pos);
        Node* n = newNode(elem);
        n->prev = at->prev;
        n->next = at;
        at->prev->next = n;
        at->prev = n;
        ++count_;
    }

    void remove(int pos)
    {
        if (iterators_ != 0)
            KPThrowRefusal("KPList", "remove() - cannot remove, iterators present");
        if (count_ == 0)
            KPThrowRefusal("KPList", "remove() - list is empty");
        if (pos < 0 || pos >= count_)
            KPThrowRefusal("KPList", "remove() - index out of bounds");
        unlink(nodeAt(pos));
    }

    // An empty list is left alone here and in remove_tail, while remove(pos) throws for it.
    void remove_head()
    {
        if (iterators_ != 0)
            KPThrowRefusal("KPList", "remove_head() - cannot remove element, iterators present");
        if (head_)
            unlink(head_);
    }

    void remove_tail()
    {
        if (iterators_ != 0)
            KPThrowRefusal("KPList", "remove_tail() - cannot remove element, iterators present");
        if (tail_)
            unlink(tail_);
    }

    int count() const { return count_; }

    T& operator[](int pos)
    {
        if (pos < 0 || pos >= count_)
            KPThrowRefusal("KPList", "operator[] - invalid index");
        return nodeAt(pos)->elem;
    }

    const T& operator[](int pos) const
    {
        if (pos < 0 || pos >= count_)
            KPThrowRefusal("KPList", "operator[] - invalid index");
        return nodeAt(pos)->elem;
    }

private:
    friend class KPIterator<T>;

    struct Node {
        explicit Node(const T& e) : elem(e), prev(nullptr), next(nullptr) {}
        Node() : elem(), prev(nullptr), next(nullptr) {}
        T elem;
        Node* prev;
        Node* next;
    };

    static Node* newNode(const T& elem)
    {
        Node* n = new (std::nothrow) Node(elem);
        KPCheckAlloc(n);
        return n;
    }

    // Walks from the head, so indexing costs pos steps. It does not test pos; the callers check
    // the range first.
    Node* nodeAt(int pos) const
    {
        Node* n = head_;
        while (pos-- > 0)
            n = n->next;
        return n;
    }

    void unlink(Node* n)
    {
        if (n->prev)
            n->prev->next = n->next;
        else
            head_ = n->next;
        if (n->next)
            n->next->prev = n->prev;
        else
            tail_ = n->prev;
        delete n;
        --count_;
    }

    void freeNodes()
    {
        // The members are reset before the nodes go, so the list already reads as empty while its
        // elements are destroyed.
        Node* n = head_;
        head_ = tail_ = nullptr;
        count_ = 0;
        while (n) {
            Node* next = n->next;
            delete n;
            n = next;
        }
    }

    int count_;
    // Mutable so that an iterator made on a const list can count itself there.
    mutable int iterators_;
    Node* head_;
    Node* tail_;
};

// Stands on one node and stays registered with the list for as long as it lives, so the list must
// outlive it. A walk is written as for (KPIterator<T> it(list); it; ++it), and remove_current is
// the way to delete during one. The placeholder node holds an element of its own, so T needs a
// default constructor.
template <class T>
class KPIterator {
public:
    explicit KPIterator(KPList<T>& list) : list_(&list), current_(list.head_) { ++list_->iterators_; }
    // Walks a list that the caller will not change through this iterator.
    explicit KPIterator(const KPList<T>& list) : KPIterator(const_cast<KPList<T>&>(list)) {}
    KPIterator(const KPIterator&) = delete;
    KPIterator& operator=(const KPIterator&) = delete;
    ~KPIterator() { --list_->iterators_; }

    // True while the iterator stands on an element (or on the place of one
    // it has just removed).
    explicit operator bool() const { return current_ != nullptr; }
    bool has_current() const { return current_ != nullptr; }

    // After remove_current this is the placeholder's default-built element, not one from the list.
    T& current()
    {
        if (!current_)
            KPThrowRefusal("KPIterator", "current() - no current element");
        return current_->elem;
    }

    KPIterator& operator++()
    {
        if (!current_)
            KPThrowRefusal("KPIterator", "operator++() - no next element");
        current_ = current_->next;
        return *this;
    }

    void remove_current()
    {
        if (!current_)
            KPThrowRefusal("KPIterator", "remove_current() - no current element");
        if (current_ == &placeholder_)
            KPThrowRefusal("KPIterator", "remove_current() - current element has already been removed");
        // Another iterator might stand on this same node and would be left pointing at freed
        // memory.
        if (list_->iterators_ > 1)
            KPThrowRefusal("KPIterator", "remove_current() - cannot remove element, more than one iterator");
        typename KPList<T>::Node* gone = current_;
        // The placeholder remembers the neighbours of the node about to go, so the walk can
        // continue: removing B from A, B, C leaves the iterator on the placeholder, and ++ then
        // reaches C.
        placeholder_.prev = gone->prev;
        placeholder_.next = gone->next;
        if (gone->prev)
            gone->prev->next = gone->next;
        else
            list_->head_ = gone->next;
        if (gone->next)
            gone->next->prev = gone->prev;
        else
            list_->tail_ = gone->prev;
        delete gone;
        --list_->count_;
        current_ = &placeholder_;
    }

private:
    KPList<T>* list_;
    typename KPList<T>::Node placeholder_;
    typename KPList<T>::Node* current_;
};

// An array that owns its elements and whose size is fixed at construction. Size 0 allocates
// nothing and refuses every index. Elements of plain types such as int hold no set value until
// they are assigned or filled.
template <class T>
class KPArray {
public:
    explicit KPArray(int size) : size_(size), data_(nullptr)
    {
        if (size < 0)
            KPThrowRefusal("KPArray", "KPArray() - size of KPArray must be non-negative");
        if (size > 0) {
            data_ = new (std::nothrow) T[size];
            KPCheckAlloc(data_);
        }
    }
    KPArray(const KPArray&) = delete;
    KPArray& operator=(const KPArray&) = delete;
    virtual ~KPArray() { delete[] data_; }

    int size() const { return size_; }

    T& operator[](int i)
    {
        if (i < 0 || i >= size_)
            KPThrowRefusal("KPArray", "operator[] - invalid index");
        return data_[i];
    }

    const T& operator[](int i) const
    {
        if (i < 0 || i >= size_)
            KPThrowRefusal("KPArray", "operator[] - invalid index");
        return data_[i];
    }

    void fill(const T& value)
    {
        for (int i = 0; i < size_; ++i)
            data_[i] = value;
    }

private:
    int size_;
    T* data_;
};

// Holds copies of two values, which change only by assigning a whole tuple. The default
// constructor value-initialises both, so numbers start at 0 and pointers at null.
template <class A, class B>
class KPTuple {
public:
    KPTuple() : first_(), second_() {}
    KPTuple(const A& a, const B& b) : first_(a), second_(b) {}
    KPTuple(const KPTuple&) = default;
    KPTuple& operator=(const KPTuple&) = default;
    virtual ~KPTuple() {}

    const A& first() const { return first_; }
    const B& second() const { return second_; }

private:
    A first_;
    B second_;
};

#endif
