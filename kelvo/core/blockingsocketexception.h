// A failure of a blocking socket operation. Thrown as a pointer to a heap object; the catcher
// reads the message with GetErrorMessage and deletes it.
#pragma once

#include <string>

class CBlockingSocketException {
public:
    // Stores the operation text, then the calling thread's last socket error.
    explicit CBlockingSocketException(const char* operation);

    // "<operation> error #<code>", or "<operation> error" when the code is 0, cut to size - 1
    // characters and terminated. Always true.
    bool GetErrorMessage(char* buffer, unsigned size) const;

    int GetErrorCode() const { return m_nError; }
    const std::string& GetOperation() const { return m_strMessage; }

private:
    int m_nError;
    std::string m_strMessage;
};
