// CDunEntryNT4: the dial-up entry builder of Windows NT 4 and the 9x family (the 1768-byte entry record,
// without the entry type). The constructor does the whole job (CDunEntryBuilder).
#pragma once

#include "dialprep/dunentrybuilder.h"

#include <string>

class CDunEntryNT4 : public CDunEntryBuilder {
public:
    CDunEntryNT4(const std::string& modemName, const std::string& entryName,
                const std::string& callSign, int radioIndex);
};
