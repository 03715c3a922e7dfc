// CTarnwickList: every adapter device the driver offers (device numbers 1 to 999), grouped
// into units: devices whose USB serial numbers differ only in a trailing "-n" are one unit.
// The list owns its units and their devices.
#pragma once

#include "platform/mfc/oblist.h"
#include "tarnwick/tarnwick.h"

#include <functional>

class CTarnwickList : public CObList {
public:
    CTarnwickList();
    ~CTarnwickList() override;

    // Rebuilds the list from the devices; true when at least one unit was found.
    virtual bool Refresh();

    // Puts a device into the unit whose first device has its unit key, or a new unit at the
    // end; the list owns it afterwards.
    void AddDevice(CTarnwick* device);
    // Deletes every device of every unit and every unit.
    void Empty();

    // The unit at index (list order), or null.
    CTarnwickUnit* GetUnit(int index) const;
    // The unit's device in its lowest occupied slot, or null.
    static CTarnwick* FirstDevice(const CTarnwickUnit* unit);

    // The highest device number the scan asks for.
    static const UINT kLastDeviceNumber = 999;

private:
    // A unit held in the list (CObList holds CObject pointers).
    class UnitHolder;
};
