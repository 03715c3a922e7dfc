/*
 * Passes the NT 4 layout to Build, which selects the shorter record and skips dwType.
 */
#include "dialprep/dunentrynt4.h"

CDunEntryNT4::CDunEntryNT4(const std::string& modemName, const std::string& entryName,
                         const std::string& callSign, int radioIndex)
{
    Build(LayoutNT4, modemName, entryName, callSign, radioIndex);
}
