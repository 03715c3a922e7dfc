// Registry values the utility's tests set up (failing the test when the registry refuses).
#pragma once

#include "platform/common/wintypes.h"

#include <string>

// Below HKEY_LOCAL_MACHINE; the key is made when missing.
void SetRegValue(const std::string& path, const char* name, DWORD type, const void* data, DWORD size);
void SetRegText(const std::string& path, const char* name, const std::string& text);
void SetRegDword(const std::string& path, const char* name, DWORD value);

// The driver's parameters key of an adapter, and a port's Device Parameters key below the
// adapter's enum key (where its PortName lives).
std::string AdapterParamsPath(const std::string& adapterKey);
std::string PortParamsPath(const std::string& adapterKey, int port);
