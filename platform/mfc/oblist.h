// CObList: a doubly linked list of CObject pointers walked with POSITION values. The list
// does not own what it points to. A position stays valid until its own element is removed.
#pragma once

#include "platform/mfc/afxtypes.h"
#include "platform/mfc/object.h"

class CObList : public CObject {
public:
    explicit CObList(int blockSize = 10);
    ~CObList() override;
    CObList(const CObList&) = delete;
    CObList& operator=(const CObList&) = delete;

    int GetCount() const { return m_count; }
    int GetSize() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }

    // The head and tail of an empty list throw std::out_of_range.
    CObject*& GetHead();
    CObject*& GetTail();
    POSITION AddHead(CObject* o);
    POSITION AddTail(CObject* o);
    void AddTail(CObList* other);
    CObject* RemoveHead();
    CObject* RemoveTail();
    void RemoveAll();

    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;
    // Returns the element at pos and moves pos to the next (previous) one, null at the end.
    CObject*& GetNext(POSITION& pos) const;
    CObject*& GetPrev(POSITION& pos) const;
    CObject*& GetAt(POSITION pos) const;
    void SetAt(POSITION pos, CObject* o);
    void RemoveAt(POSITION pos);
    POSITION InsertBefore(POSITION pos, CObject* o);
    POSITION InsertAfter(POSITION pos, CObject* o);
    // The position of o at or after start (the head when start is null), or null.
    POSITION Find(CObject* o, POSITION start = nullptr) const;
    // The position of element index (from 0), or null.
    POSITION FindIndex(int index) const;

private:
    struct Node;
    static Node* N(POSITION p);
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    int m_count = 0;
};
