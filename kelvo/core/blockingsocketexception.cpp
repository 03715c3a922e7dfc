/*
 * Captures the operation's name and the thread's last socket error at construction, and later
 * formats both as one message.
 */
#include "kelvo/core/blockingsocketexception.h"

#include "kelvo/core/blockingsocketsys.h"

#include <cstdio>

CBlockingSocketException::CBlockingSocketException(const char* operation)
    : m_nError(0), m_strMessage(operation ? operation : "")
{
    m_nError = WSAGetLastError();
}

bool CBlockingSocketException::GetErrorMessage(char* buffer, unsigned size) const
{
    if (!buffer || size == 0)
        return true;
    // Operation "Close" with code 10038 reads "Close error #10038".
    if (m_nError != 0)
        std::snprintf(buffer, size, "%s error #%d", m_strMessage.c_str(), m_nError);
    else
        std::snprintf(buffer, size, "%s error", m_strMessage.c_str());
    return true;
}
