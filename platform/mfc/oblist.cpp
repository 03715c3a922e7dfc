/*
 * Implements the list with one heap node per element, whose address serves as the POSITION given
 * to callers. Adding and removing keep the head, the tail, the links in both directions and the
 * count in step; an empty list has both ends null. Removal frees the node but not the object it
 * points to.
 */
#include "platform/mfc/oblist.h"

#include <stdexcept>

struct CObList::Node {
    Node* next;
    Node* prev;
    CObject* data;
};

// Only null is caught here; the caller must not pass the position of a removed element.
CObList::Node* CObList::N(POSITION p)
{
    if (!p)
        throw std::out_of_range("CObList: null position");
    return reinterpret_cast<Node*>(p);
}

// The block size is ignored, as nodes are allocated one at a time.
CObList::CObList(int) {}

CObList::~CObList()
{
    RemoveAll();
}

CObject*& CObList::GetHead()
{
    if (!m_head)
        throw std::out_of_range("CObList: head of an empty list");
    return m_head->data;
}

CObject*& CObList::GetTail()
{
    if (!m_tail)
        throw std::out_of_range("CObList: tail of an empty list");
    return m_tail->data;
}

POSITION CObList::AddHead(CObject* o)
{
    // An empty list goes to AddTail, which sets both ends. InsertBefore thus gets a real position
    // and does not call back here.
    return m_head ? InsertBefore(GetHeadPosition(), o) : AddTail(o);
}

POSITION CObList::AddTail(CObject* o)
{
    Node* n = new Node{nullptr, m_tail, o};
    if (m_tail)
        m_tail->next = n;
    else
        m_head = n;
    m_tail = n;
    ++m_count;
    return reinterpret_cast<POSITION>(n);
}

void CObList::AddTail(CObList* other)
{
    for (POSITION p = other->GetHeadPosition(); p;)
        AddTail(other->GetNext(p));
}

CObject* CObList::RemoveHead()
{
    // The pointer is copied out first, because GetHead returns a reference into the node that
    // RemoveAt deletes.
    CObject* o = GetHead();
    RemoveAt(GetHeadPosition());
    return o;
}

CObject* CObList::RemoveTail()
{
    CObject* o = GetTail();
    RemoveAt(GetTailPosition());
    return o;
}

void CObList::RemoveAll()
{
    while (m_head) {
        Node* n = m_head;
        m_head = n->next;
        delete n;
    }
    m_tail = nullptr;
    m_count = 0;
}

POSITION CObList::GetHeadPosition() const
{
    return reinterpret_cast<POSITION>(m_head);
}

POSITION CObList::GetTailPosition() const
{
    return reinterpret_cast<POSITION>(m_tail);
}

CObject*& CObList::GetNext(POSITION& pos) const
{
    Node* n = N(pos);
    // The position moves on before the return, so the caller may remove the element just visited
    // and continue. The returned reference lies inside that node and ends with it.
    pos = reinterpret_cast<POSITION>(n->next);
    return n->data;
}

CObject*& CObList::GetPrev(POSITION& pos) const
{
    Node* n = N(pos);
    pos = reinterpret_cast<POSITION>(n->prev);
    return n->data;
}

CObject*& CObList::GetAt(POSITION pos) const
{
    return N(pos)->data;
}

void CObList::SetAt(POSITION pos, CObject* o)
{
    N(pos)->data = o;
}

void CObList::RemoveAt(POSITION pos)
{
    // Each neighbour is linked past the node; at an end of the list, m_head or m_tail takes the
    // neighbour's place.
    Node* n = N(pos);
    (n->prev ? n->prev->next : m_head) = n->next;
    (n->next ? n->next->prev : m_tail) = n->prev;
    delete n;
    --m_count;
}

POSITION CObList::InsertBefore(POSITION pos, CObject* o)
{
    if (!pos)
        return AddHead(o);
    Node* at = N(pos);
    // Putting B before C in A, C gives B the links A and C, then points A forward and C back to B.
    // The old at->prev is needed until A is linked, so it is replaced last.
    Node* n = new Node{at, at->prev, o};
    (at->prev ? at->prev->next : m_head) = n;
    at->prev = n;
    ++m_count;
    return reinterpret_cast<POSITION>(n);
}

POSITION CObList::InsertAfter(POSITION pos, CObject* o)
{
    if (!pos)
        return AddTail(o);
    Node* at = N(pos);
    Node* n = new Node{at->next, at, o};
    (at->next ? at->next->prev : m_tail) = n;
    at->next = n;
    ++m_count;
    return reinterpret_cast<POSITION>(n);
}

POSITION CObList::Find(CObject* o, POSITION start) const
{
    // The start itself is examined, so a search for further duplicates must begin at the position
    // after the last match.
    for (Node* n = start ? N(start) : m_head; n; n = n->next)
        if (n->data == o)
            return reinterpret_cast<POSITION>(n);
    return nullptr;
}

POSITION CObList::FindIndex(int index) const
{
    if (index < 0)
        return nullptr;
    Node* n = m_head;
    // Index 2 takes two steps from the head; running off the end leaves null.
    while (n && index-- > 0)
        n = n->next;
    return reinterpret_cast<POSITION>(n);
}
