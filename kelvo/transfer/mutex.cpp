/*
 * Wraps a handle that may be empty: the constructor drops it when the mutex could not be had, and
 * Wait and Release then return false.
 */
#include "kelvo/transfer/mutex.h"

#include "platform/ipc/namedmutex.h"

using platform::ipc::NamedMutex;

CMutex::CMutex(bool initialOwner, const std::string& name)
    : m_handle(new NamedMutex(name, initialOwner))
{
    if (!m_handle->IsValid())
        m_handle.reset();
}

CMutex::~CMutex()
{
    if (m_handle)
        m_handle->Release();
}

bool CMutex::Wait(DWORD milliseconds)
{
    if (!m_handle)
        return false;
    // The wrapped Wait takes -1 for no limit, so 0 becomes -1.
    switch (m_handle->Wait(milliseconds == 0 ? -1L : static_cast<long>(milliseconds))) {
    case NamedMutex::WaitResult::Acquired:
        return true;
    case NamedMutex::WaitResult::Abandoned:
        m_handle->Release();
        return false;
    default:
        return false;
    }
}

bool CMutex::Release()
{
    return m_handle && m_handle->Release();
}
