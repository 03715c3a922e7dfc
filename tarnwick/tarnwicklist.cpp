/*
 * Asks for each device number in turn and groups the devices that answer into units, one list node
 * per unit. Refresh empties the list first, then passes each answering device to AddDevice, which
 * finds the unit by its key and the slot by the device's unit index. The nodes are UnitHolder
 * objects, a type the casts in GetUnit, AddDevice and Empty rely on, and deleting one deletes its
 * devices.
 */
#include "tarnwick/tarnwicklist.h"

class CTarnwickList::UnitHolder : public CObject {
public:
    ~UnitHolder() override
    {
        for (int i = 0; i < unit.GetSize(); ++i)
            delete unit[i];
    }
    CTarnwickUnit unit;
};

CTarnwickList::CTarnwickList() : CObList(10) {}

CTarnwickList::~CTarnwickList()
{
    Empty();
}

void CTarnwickList::Empty()
{
    while (!IsEmpty())
        delete static_cast<UnitHolder*>(RemoveHead());
}

CTarnwick* CTarnwickList::FirstDevice(const CTarnwickUnit* unit)
{
    if (!unit)
        return nullptr;
    for (int i = 0; i < unit->GetSize(); ++i)
        if (unit->GetAt(i))
            return unit->GetAt(i);
    return nullptr;
}

CTarnwickUnit* CTarnwickList::GetUnit(int index) const
{
    POSITION pos = FindIndex(index);
    return pos ? &static_cast<UnitHolder*>(GetAt(pos))->unit : nullptr;
}

// Serial numbers V12345678-1 and V12345678-2 both give the key V12345678, so the second device
// joins the unit of the first.
void CTarnwickList::AddDevice(CTarnwick* device)
{
    const CString key = CTarnwick::UnitKey(device->GetUsbSerial(), device->GetAdapterKey());
    const int slot = static_cast<int>(device->m_nUnitIndex);
    for (POSITION pos = GetHeadPosition(); pos;) {
        UnitHolder* holder = static_cast<UnitHolder*>(GetNext(pos));
        // The unit's first device in any slot (a unit may have its only device above slot 7).
        CTarnwick* first = FirstDevice(&holder->unit);
        if (first && CTarnwick::UnitKey(first->GetUsbSerial(), first->GetAdapterKey()) == key) {
            if (slot < holder->unit.GetSize() && holder->unit[slot]) {
                // Two devices claim one slot: the newcomer goes into a unit of its own rather
                // than replacing (and losing) the one there.
                break;
            }
            holder->unit.SetAtGrow(slot, device);
            return;
        }
    }
    UnitHolder* holder = new UnitHolder;
    // Growing fills skipped slots with null: index 2 in a new unit gives three slots, the first
    // two empty.
    holder->unit.SetAtGrow(slot, device);
    AddTail(holder);
}

bool CTarnwickList::Refresh()
{
    Empty();
    for (UINT n = 1; n <= kLastDeviceNumber; ++n) {
        for (UINT type : {TARNWICK_TYPE_SERIAL, TARNWICK_TYPE_PRINTER}) {
            CTarnwick* device = new CTarnwick(type);
            if (!device->QueryDevice(n)) {
                delete device;
                continue;
            }
            AddDevice(device);
        }
    }
    return !IsEmpty();
}
