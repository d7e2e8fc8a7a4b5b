// The framework's collections: CArray, CList with POSITION, CMap, and the
// string and pointer lists the code uses. Positions stay valid while their
// element lives, as the code relies on when it removes during iteration.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "win/cstring.h"

// Containers built on the standard library behind the framework's interface. The array wraps a
// vector and works by index, while the list and the map hand out POSITION values that are really
// pointers to their own heap nodes, derived from this empty base and cast back inside the
// container. A walk starts with a head or start position, passes it by reference to a
// GetNext-style call that moves it on, and ends when it becomes null. The list and the map own
// their nodes, but an element that is itself a pointer is not deleted with its node.
struct __POSITION {};
using POSITION = __POSITION*;
#define BEFORE_START_POSITION (reinterpret_cast<POSITION>(-1L))

// Indexed access goes through vector::at, so an index outside the array, including a negative one
// turned into a huge size_t, throws std::out_of_range.
template <class TYPE, class ARG_TYPE = const TYPE&> class CArray {
public:
    INT_PTR GetSize() const { return static_cast<INT_PTR>(v_.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    BOOL IsEmpty() const { return v_.empty(); }
    // Gives -1 for an empty array, so a loop running up to and including this bound does nothing.
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    // New slots are value-initialized, which means zero or null for numbers and pointers. A
    // negative size counts as 0, and the second argument is ignored.
    void SetSize(INT_PTR n, INT_PTR = -1) { v_.resize(static_cast<size_t>(n < 0 ? 0 : n)); }
    void RemoveAll() { v_.clear(); }
    void FreeExtra() { v_.shrink_to_fit(); }
    const TYPE& GetAt(INT_PTR i) const { return v_.at(static_cast<size_t>(i)); }
    TYPE& GetAt(INT_PTR i) { return v_.at(static_cast<size_t>(i)); }
    TYPE& ElementAt(INT_PTR i) { return GetAt(i); }
    void SetAt(INT_PTR i, ARG_TYPE e) { v_.at(static_cast<size_t>(i)) = e; }
    // With 3 elements, an index of 5 grows the array to 6; slots 3 and 4 hold default values and
    // slot 5 takes the element.
    void SetAtGrow(INT_PTR i, ARG_TYPE e)
    {
        if (i >= GetSize())
            SetSize(i + 1);
        SetAt(i, e);
    }
    const TYPE& operator[](INT_PTR i) const { return GetAt(i); }
    TYPE& operator[](INT_PTR i) { return GetAt(i); }
    const TYPE* GetData() const { return v_.data(); }
    TYPE* GetData() { return v_.data(); }
    INT_PTR Add(ARG_TYPE e)
    {
        v_.push_back(e);
        return GetSize() - 1;
    }
    // Returns the index of the first appended element, which is the size before the call.
    INT_PTR Append(const CArray& o)
    {
        INT_PTR at = GetSize();
        v_.insert(v_.end(), o.v_.begin(), o.v_.end());
        return at;
    }
    void Copy(const CArray& o) { v_ = o.v_; }
    void InsertAt(INT_PTR i, ARG_TYPE e, INT_PTR count = 1)
    {
        // An index past the end first pads the array with default elements, so that the insertion
        // point exists.
        if (i > GetSize())
            SetSize(i);
        v_.insert(v_.begin() + i, static_cast<size_t>(count), e);
    }
    void RemoveAt(INT_PTR i, INT_PTR count = 1)
    {
        // A range that doesn't fit is refused whole, not clipped: with 5 elements, RemoveAt(4, 2)
        // removes nothing because 4 + 2 exceeds 5.
        if (i < 0 || count <= 0 || i + count > GetSize())
            return;
        v_.erase(v_.begin() + i, v_.begin() + i + count);
    }
    auto begin() { return v_.begin(); }
    auto end() { return v_.end(); }
    auto begin() const { return v_.begin(); }
    auto end() const { return v_.end(); }

private:
    std::vector<TYPE> v_;
};

// A doubly linked list in which head_ and tail_ are both null when it is empty. GetHead, GetTail,
// RemoveHead and RemoveTail dereference these ends unchecked, so callers must make sure that the
// list has an element.
template <class TYPE, class ARG_TYPE = const TYPE&> class CList {
    struct Node : __POSITION {
        TYPE data;
        Node* prev = nullptr;
        Node* next = nullptr;
        explicit Node(ARG_TYPE d) : data(d) {}
    };

public:
    explicit CList(INT_PTR = 10) {}
    // Each list deletes its nodes in the destructor, so a memberwise copy would free them twice.
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;
    ~CList() { RemoveAll(); }
    INT_PTR GetCount() const { return count_; }
    INT_PTR GetSize() const { return count_; }
    BOOL IsEmpty() const { return count_ == 0; }
    TYPE& GetHead() { return head_->data; }
    const TYPE& GetHead() const { return head_->data; }
    TYPE& GetTail() { return tail_->data; }
    const TYPE& GetTail() const { return tail_->data; }
    POSITION AddHead(ARG_TYPE e) { return InsertBefore(GetHeadPosition(), e); }
    POSITION AddTail(ARG_TYPE e) { return InsertAfter(GetTailPosition(), e); }
    void AddTail(const CList& o)
    {
        for (Node* n = o.head_; n; n = n->next)
            AddTail(n->data);
    }
    TYPE RemoveHead()
    {
        // The copy is taken first because RemoveAt deletes the node holding the data.
        TYPE d = head_->data;
        RemoveAt(head_);
        return d;
    }
    TYPE RemoveTail()
    {
        TYPE d = tail_->data;
        RemoveAt(tail_);
        return d;
    }
    void RemoveAll()
    {
        // Ends because RemoveAt moves head_ on to the next node each time.
        while (head_)
            RemoveAt(head_);
    }
    POSITION GetHeadPosition() const { return head_; }
    POSITION GetTailPosition() const { return tail_; }
    TYPE& GetNext(POSITION& pos)
    {
        Node* n = static_cast<Node*>(pos);
        // pos moves on before the element is returned, so the caller may remove that element and
        // still continue from pos. A null pos is not allowed here.
        pos = n->next;
        return n->data;
    }
    const TYPE& GetNext(POSITION& pos) const
    {
        Node* n = static_cast<Node*>(pos);
        pos = n->next;
        return n->data;
    }
    TYPE& GetPrev(POSITION& pos)
    {
        Node* n = static_cast<Node*>(pos);
        pos = n->prev;
        return n->data;
    }
    TYPE& GetAt(POSITION pos) { return static_cast<Node*>(pos)->data; }
    const TYPE& GetAt(POSITION pos) const { return static_cast<Node*>(pos)->data; }
    void SetAt(POSITION pos, ARG_TYPE e) { static_cast<Node*>(pos)->data = e; }
    void RemoveAt(POSITION pos)
    {
        Node* n = static_cast<Node*>(pos);
        // Each side's link is either the neighbour's pointer or, at an end, head_ or tail_.
        // Removing the sole node therefore sets both ends to null.
        if (!n)
            return;
        (n->prev ? n->prev->next : head_) = n->next;
        (n->next ? n->next->prev : tail_) = n->prev;
        delete n;
        --count_;
    }
    POSITION InsertBefore(POSITION pos, ARG_TYPE e)
    {
        Node* at = static_cast<Node*>(pos);
        Node* n = new Node(e);
        // A null position means the front of the list, which is also how AddHead works on an empty
        // list, where the head position is null.
        if (!at) {
            n->next = head_;
            if (head_)
                head_->prev = n;
            head_ = n;
            if (!tail_)
                tail_ = n;
        } else {
            n->next = at;
            n->prev = at->prev;
            (at->prev ? at->prev->next : head_) = n;
            at->prev = n;
        }
        ++count_;
        return n;
    }
    POSITION InsertAfter(POSITION pos, ARG_TYPE e)
    {
        Node* at = static_cast<Node*>(pos);
        Node* n = new Node(e);
        // Mirrors InsertBefore: a null position means the back, so AddTail works on an empty list.
        if (!at) {
            n->prev = tail_;
            if (tail_)
                tail_->next = n;
            tail_ = n;
            if (!head_)
                head_ = n;
        } else {
            n->prev = at;
            n->next = at->next;
            (at->next ? at->next->prev : tail_) = n;
            at->next = n;
        }
        ++count_;
        return n;
    }
    POSITION Find(ARG_TYPE e, POSITION after = nullptr) const
    {
        // The search starts behind `after`, so passing the last hit back finds the next duplicate.
        for (Node* n = after ? static_cast<Node*>(after)->next : head_; n; n = n->next)
            if (n->data == e)
                return n;
        return nullptr;
    }
    POSITION FindIndex(INT_PTR index) const
    {
        if (index < 0 || index >= count_)
            return nullptr;
        Node* n = head_;
        while (index-- > 0)
            n = n->next;
        return n;
    }

private:
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    INT_PTR count_ = 0;
};

template <class KEY> struct CMapHash {
    size_t operator()(const KEY& k) const { return std::hash<KEY>()(k); }
};
// Hashes the string's text. The index compares keys with ==, so keys that compare equal must also
// hash equally.
template <> struct CMapHash<CString> {
    size_t operator()(const CString& k) const { return std::hash<std::u16string>()(k.str()); }
};

// Each association is a separate heap object referenced twice: index_ finds it by key and order_
// keeps insertion order for iteration. Both must change together. A reference to a value survives
// later insertions, since the object itself doesn't move.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE> class CMap {
    struct Assoc : __POSITION {
        KEY key;
        VALUE value;
    };

public:
    explicit CMap(INT_PTR = 10) {}
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;
    ~CMap() { RemoveAll(); }
    INT_PTR GetCount() const { return static_cast<INT_PTR>(index_.size()); }
    INT_PTR GetSize() const { return GetCount(); }
    BOOL IsEmpty() const { return index_.empty(); }
    void InitHashTable(UINT size, BOOL = TRUE) { index_.reserve(size); }
    // On a miss, `out` keeps its previous value.
    BOOL Lookup(ARG_KEY key, VALUE& out) const
    {
        auto it = index_.find(key);
        if (it == index_.end())
            return FALSE;
        out = it->second->value;
        return TRUE;
    }
    // A missing key is added with a default value, so use Lookup to test for presence without
    // changing the map.
    VALUE& operator[](ARG_KEY key)
    {
        auto it = index_.find(key);
        if (it != index_.end())
            return it->second->value;
        auto* a = new Assoc{{}, KEY(key), VALUE()};
        order_.push_back(a);
        index_.emplace(KEY(key), a);
        return a->value;
    }
    // Overwriting an existing key keeps its place in the iteration order.
    void SetAt(ARG_KEY key, ARG_VALUE value) { (*this)[key] = value; }
    BOOL RemoveKey(ARG_KEY key)
    {
        auto it = index_.find(key);
        if (it == index_.end())
            return FALSE;
        // The pointer is saved before the erase invalidates the iterator. Finding it in order_ is
        // a linear search, so removal slows as the map grows.
        Assoc* a = it->second;
        index_.erase(it);
        order_.erase(std::find(order_.begin(), order_.end(), a));
        delete a;
        return TRUE;
    }
    void RemoveAll()
    {
        for (Assoc* a : order_)
            delete a;
        order_.clear();
        index_.clear();
    }
    POSITION GetStartPosition() const { return order_.empty() ? nullptr : order_.front(); }
    // Copies the pair out, then finds the current entry in order_ to step to its successor, so a
    // full walk takes quadratic time. pos must be non-null and its entry still in the map; the
    // entry just returned may be removed, as pos has already left it.
    void GetNextAssoc(POSITION& pos, KEY& key, VALUE& value) const
    {
        Assoc* a = static_cast<Assoc*>(pos);
        key = a->key;
        value = a->value;
        auto it = std::find(order_.begin(), order_.end(), a);
        ++it;
        pos = it == order_.end() ? nullptr : *it;
    }

private:
    std::vector<Assoc*> order_;
    std::unordered_map<KEY, Assoc*, CMapHash<KEY>> index_;
};

using CStringList = CList<CString, const CString&>;
using CStringArray = CArray<CString, const CString&>;
using CPtrList = CList<void*, void*>;
using CPtrArray = CArray<void*, void*>;
using CDWordArray = CArray<DWORD, DWORD>;
using CUIntArray = CArray<UINT, UINT>;
using CWordArray = CArray<WORD, WORD>;
using CByteArray = CArray<BYTE, BYTE>;
using CMapStringToString = CMap<CString, const CString&, CString, const CString&>;
using CMapStringToPtr = CMap<CString, const CString&, void*, void*>;
// BASE is ignored; the elements are stored directly as TYPE, so no casts are needed on access.
template <class BASE, class TYPE> using CTypedPtrList = CList<TYPE, TYPE>;
template <class BASE, class TYPE> using CTypedPtrArray = CArray<TYPE, TYPE>;
