// CDunEntryNT5: the dial-up entry builder of Windows 2000 and later (the 2088-byte entry record,
// with the entry type). The constructor does the whole job (CDunEntryBuilder).
#pragma once

#include "dialprep/dunentrybuilder.h"

#include <string>

class CDunEntryNT5 : public CDunEntryBuilder {
public:
    CDunEntryNT5(const std::string& modemName, const std::string& entryName,
                const std::string& callSign, int radioIndex);
};
