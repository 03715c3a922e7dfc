/*
 * Keeps a linked list of class records, which each CRuntimeClass joins in its constructor, and
 * uses it to find a class by name and create objects. Kinship is tested by following the
 * base-class functions upwards.
 */
#include "platform/mfc/object.h"

#include <cstring>

namespace {

// The head is null until the first record is constructed, whatever order static objects are set up
// in.
CRuntimeClass*& FirstClass()
{
    static CRuntimeClass* first = nullptr;
    return first;
}

}  // namespace

CRuntimeClass::CRuntimeClass(const char* name, int size, CObject* (*create)(),
                             CRuntimeClass* (*base)())
    : m_lpszClassName(name), m_nObjectSize(size), m_pfnCreateObject(create),
      m_pfnGetBaseClass(base), m_pNextClass(FirstClass())
{
    FirstClass() = this;
}

CObject* CRuntimeClass::CreateObject() const
{
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const
{
    // The walk starts at the class itself, so a class counts as derived from itself.
    for (const CRuntimeClass* c = this; c; c = c->m_pfnGetBaseClass ? c->m_pfnGetBaseClass() : nullptr)
        if (c == base)
            return true;
    return false;
}

CRuntimeClass* CRuntimeClass::FromName(const char* name)
{
    // Newer records come first, so of two with the same name the later one is found.
    for (CRuntimeClass* c = FirstClass(); c; c = c->m_pNextClass)
        if (name && std::strcmp(c->m_lpszClassName, name) == 0)
            return c;
    return nullptr;
}

CObject* CRuntimeClass::CreateObject(const char* name)
{
    CRuntimeClass* c = FromName(name);
    return c ? c->CreateObject() : nullptr;
}

CRuntimeClass CObject::classCObject("CObject", sizeof(CObject), nullptr, nullptr);

CRuntimeClass* CObject::GetRuntimeClass() const
{
    return &classCObject;
}
