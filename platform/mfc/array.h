// CArray: a growable array of values. An index outside the array throws std::out_of_range
// (SetAtGrow grows the array instead).
#pragma once

#include "platform/mfc/object.h"

#include <stdexcept>
#include <string>
#include <vector>

// Keeps its elements in a std::vector and offers them through int indexes. Reads and writes of one
// element pass through Check, which throws before the vector is touched, while SetAtGrow and
// InsertAt lengthen the array to reach a high index and use Check only to reject a negative one.
// Pointers from GetData and references from ElementAt point into the vector's storage, so a call
// that makes the array grow can invalidate them.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
public:
    CArray() = default;

    int GetSize() const { return static_cast<int>(m_data.size()); }
    int GetCount() const { return GetSize(); }
    bool IsEmpty() const { return m_data.empty(); }
    int GetUpperBound() const { return GetSize() - 1; }
    // New elements are value-initialised (zero for numbers and pointers).
    void SetSize(int newSize, int growBy = -1)
    {
        (void)growBy;
        // A negative size counts as 0 and empties the array. Shrinking destroys the elements past
        // the new end.
        m_data.resize(newSize > 0 ? newSize : 0, TYPE());
    }
    void RemoveAll() { m_data.clear(); }
    void FreeExtra() { m_data.shrink_to_fit(); }

    const TYPE& GetAt(int i) const { return m_data[Check(i)]; }
    TYPE& ElementAt(int i) { return m_data[Check(i)]; }
    void SetAt(int i, ARG_TYPE v) { m_data[Check(i)] = v; }
    TYPE& operator[](int i) { return ElementAt(i); }
    const TYPE& operator[](int i) const { return GetAt(i); }
    TYPE* GetData() { return m_data.data(); }
    const TYPE* GetData() const { return m_data.data(); }

    int Add(ARG_TYPE v)
    {
        m_data.push_back(v);
        return GetUpperBound();
    }
    void SetAtGrow(int i, ARG_TYPE v)
    {
        // Check is called only for its exception here, since an index at or past the end is legal
        // in this method.
        if (i < 0)
            Check(i);
        // With 2 elements and i = 5 the size becomes 6: elements 2 to 4 stay value-initialised and
        // 5 takes v.
        if (i >= GetSize())
            SetSize(i + 1);
        m_data[i] = v;
    }
    void InsertAt(int i, ARG_TYPE v, int count = 1)
    {
        if (i < 0)
            Check(i);
        // Pads up to i, so 2 elements and i = 4 give a size of 5 after one insertion. An index
        // equal to the size needs no padding and appends.
        if (i > GetSize())
            SetSize(i);
        m_data.insert(m_data.begin() + i, count > 0 ? count : 0, v);
    }
    void RemoveAt(int i, int count = 1)
    {
        // The start must be an existing element even when count is 0, so an empty array always
        // throws.
        Check(i);
        if (count < 0 || i + count > GetSize())
            throw std::out_of_range("CArray: removing " + std::to_string(count) + " from " +
                                    std::to_string(i) + " of " + std::to_string(GetSize()));
        m_data.erase(m_data.begin() + i, m_data.begin() + i + count);
    }
    int Append(const CArray& other)
    {
        int first = GetSize();
        m_data.insert(m_data.end(), other.m_data.begin(), other.m_data.end());
        return first;
    }
    void Copy(const CArray& other) { m_data = other.m_data; }

private:
    int Check(int i) const
    {
        if (i < 0 || i >= GetSize())
            throw std::out_of_range("CArray: index " + std::to_string(i) + " of " +
                                    std::to_string(GetSize()));
        return i;
    }
    std::vector<TYPE> m_data;
};
