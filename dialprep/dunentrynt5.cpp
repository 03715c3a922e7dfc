/*
 * Passes the NT 5 layout to Build, which selects the longer record, the options mask and dwType.
 */
#include "dialprep/dunentrynt5.h"

CDunEntryNT5::CDunEntryNT5(const std::string& modemName, const std::string& entryName,
                         const std::string& callSign, int radioIndex)
{
    Build(LayoutNT5, modemName, entryName, callSign, radioIndex);
}
