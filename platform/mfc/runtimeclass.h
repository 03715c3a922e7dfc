// CRuntimeClass: a class's name, its base and, for classes declared with DECLARE_DYNCREATE, a
// way to make an object of it by name. Every described class is listed, so FromName finds it.
#pragma once

class CObject;

struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    CObject* (*m_pfnCreateObject)();   // null: the class cannot be created by name
    CRuntimeClass* (*m_pfnGetBaseClass)();  // null for CObject
    CRuntimeClass* m_pNextClass;

    CRuntimeClass(const char* name, int size, CObject* (*create)(), CRuntimeClass* (*base)());

    // A new object, or null when the class has no dynamic creation.
    CObject* CreateObject() const;
    bool IsDerivedFrom(const CRuntimeClass* base) const;
    // The described class of this name (case counts), or null.
    static CRuntimeClass* FromName(const char* name);
    static CObject* CreateObject(const char* name);
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)                   \
public:                                               \
    static CRuntimeClass class##class_name;           \
    CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* CreateObject();

#define AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, create)                      \
    CRuntimeClass class_name::class##class_name(#class_name, sizeof(class_name), create,    \
                                                []() { return RUNTIME_CLASS(base_class_name); }); \
    CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
    AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                         \
    CObject* class_name::CreateObject() { return new class_name; }               \
    AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, &class_name::CreateObject)
