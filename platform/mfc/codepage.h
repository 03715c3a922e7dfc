// Window texts: the programs hold code-page 1252 bytes; the toolkit shows Unicode. Every text
// crosses here, both ways. A character that code page 1252 cannot hold becomes '?'.
#pragma once

#include <wx/string.h>

#include <string>

wxString AfxFromCp1252(const std::string& bytes);
wxString AfxFromCp1252(const char* bytes);
std::string AfxToCp1252(const wxString& text);
