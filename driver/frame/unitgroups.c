/* Multi-unit products: several USB adapters (units) behind one serial number base. Their port
 * devices are made only once every unit has started, for all units at once in unit order
 * (the port group); and a product whose firmware changed is restarted once, through its master,
 * when every unit has been seen (the unit group). */
#include "driver/frame/usbserial.h"

#include <stdio.h>
#include <string.h>

/* UnitIndexFromSerial yields a single decimal digit, 0 to 9, so ten slots cover each index it can
   return. */
#define GROUP_UNITS 10
/* Units of one product share the nine characters before the dash: "ABCDEFGHI-0" and "ABCDEFGHI-3"
   compare equal and land in one group. */
#define GROUP_KEY_CHARS 9

/* One product waiting for its units. It stays in the PortGroups list until its count is used up or
   its last member leaves. */
typedef struct _PORT_GROUP {
    struct _PORT_GROUP *Next;
    /* Counts ports, not units: the product's total less those of the units accounted for so far. */
    LONG Remaining;
    /* Bit n is set while unit n's ports are subtracted from Remaining, so that a departure gives
       them back once at most. */
    ULONG Members;
    char Key[USBSERIAL_KEY_CHARS + 1];
    /* Indexed by unit number. A null slot is skipped when the ports are made, even if the unit's
       Members bit is set. */
    PDEVICE_OBJECT Units[GROUP_UNITS];
} PORT_GROUP, *PPORT_GROUP;

typedef struct _UNIT_GROUP {
    struct _UNIT_GROUP *Next;
    LONG Remaining;
    char Key[USBSERIAL_KEY_CHARS + 1];
    /* Null until the master registers, and again once UnitGroupForget has seen it leave. */
    PUSBSERIAL_DEVICE_EXTENSION Master;
    BOOLEAN RestartNeeded;
} UNIT_GROUP, *PUNIT_GROUP;

static PPORT_GROUP PortGroups;
static KSPIN_LOCK PortGroupsLock;
static PUNIT_GROUP UnitGroups;
static KSPIN_LOCK UnitGroupsLock;

/* Has to run before any other routine here, since they take these locks and walk these lists. */
void InitializeUnitGroups(void)
{
    PortGroups = NULL;
    UnitGroups = NULL;
    KeInitializeSpinLock(&PortGroupsLock);
    KeInitializeSpinLock(&UnitGroupsLock);
}

LONG UnitIndexFromSerial(PUSBSERIAL_DEVICE_EXTENSION Adapter, PCSTR Serial)
{
    /* More than ten characters are required because indexes 9 and 10 are read below. */
    if (!Adapter || !Adapter->IsTi || !Serial || strlen(Serial) <= 10)
        return -1;
    /* "ABCDEFGHI-3" gives 3. Only the first letter, the dash and the digit are checked; what
       follows the digit is ignored. */
    if (Serial[0] < 'A' || Serial[0] > 'Z' || Serial[9] != '-' || Serial[10] < '0' || Serial[10] > '9')
        return -1;
    return Serial[10] - '0';
}

/* The serial text a record is grouped by. */
static PCSTR GroupSerial(PADAPTER_RECORD Record)
{
    return UsbSerial.ComMappingBasedOnUSBPort ? Record->SerialNumber : Record->Key;
}

static BOOLEAN SameKey(PCSTR A, PCSTR B)
{
    return strncmp(A, B, GROUP_KEY_CHARS) == 0;
}

static void CopyKey(char *Key, PCSTR Serial)
{
    /* Cuts the serial to the key size and terminates it; the nine characters that SameKey compares
       survive the cut. */
    snprintf(Key, USBSERIAL_KEY_CHARS + 1, "%s", Serial);
}

static PPORT_GROUP *FindPortGroup(PCSTR Key)
{
    /* Returns the link rather than the group, so a caller can unlink a match or append a new group
       with one store. Without a match it is the null link at the end of the list. The caller holds
       PortGroupsLock. */
    PPORT_GROUP *link = &PortGroups;
    while (*link && !SameKey((*link)->Key, Key))
        link = &(*link)->Next;
    return link;
}

/* Creates the port devices of every unit stored in a completed group, in unit order. */
static void CreateGroupPorts(PPORT_GROUP Group)
{
    /* The caller has already unlinked the group, so it is private here and needs no lock; it is
       freed at the end. */
    for (ULONG i = 0; i < GROUP_UNITS; i++) {
        PDEVICE_OBJECT unit = Group->Units[i];
        if (unit && DeviceExt(unit)->Record)
            CreatePortPdos(unit, DeviceExt(unit)->Record);
    }
    ExFreePoolWithTag(Group, TARN_POOL_TAG);
}

static ULONG OwnPorts(PADAPTER_RECORD Record)
{
    return Record->PortCount;
}

static ULONG TotalPorts(PADAPTER_RECORD Record)
{
    PUSBSERIAL_DEVICE_EXTENSION a = RecordAdapterExtension(Record);
    /* Falls back to the record's own count when there is no adapter or it reports no total. The
       total then equals the own count, and the unit is treated as complete by itself. */
    return a && a->ProductInfo.TotalPortCount ? a->ProductInfo.TotalPortCount : Record->PortCount;
}

/* Ports of the product's other units that run with their port devices already: a unit that
 * comes back with a new record after the group completed finds them there. */
static ULONG PortsOfRunningUnits(PCSTR Key, PADAPTER_RECORD Except)
{
    KIRQL irql;
    ULONG ports = 0;
    /* This lock is released before the callers take PortGroupsLock, so the two are not nested. */
    KeAcquireSpinLock(&UsbSerial.RecordsLock, &irql);
    for (PLIST_ENTRY e = UsbSerial.Records.Flink; e && e != &UsbSerial.Records; e = e->Flink) {
        PADAPTER_RECORD r = CONTAINING_RECORD(e, ADAPTER_RECORD, Links);
        if (r != Except && r->AdapterDevice && r->PortPdos > 0 && SameKey(GroupSerial(r), Key))
            ports += r->PortCount;
    }
    KeReleaseSpinLock(&UsbSerial.RecordsLock, irql);
    return ports;
}

/* With 4 ports in all and 2 per unit, the first unit creates a group with Remaining 2 and gets
   success without ports. The second brings it to 0 and makes the ports of both. */
NTSTATUS PortGroupJoin(PCSTR Key, PDEVICE_OBJECT Adapter, PADAPTER_RECORD Record, ULONG Total, ULONG Own,
                       LONG Unit)
{
    KIRQL irql;
    /* The unit holds all the product's ports, so there is nobody to wait for. */
    if (Total == Own)
        return CreatePortPdos(Adapter, Record);
    ULONG running = PortsOfRunningUnits(Key, Record);
    KeAcquireSpinLock(&PortGroupsLock, &irql);
    PPORT_GROUP *link = FindPortGroup(Key);
    PPORT_GROUP group = *link;
    if (group) {
        group->Remaining -= (LONG)Own;
        group->Units[Unit] = Adapter;
        group->Members |= 1u << Unit;
        /* A count that falls to 0 or below completes the group: inconsistent descriptors must
         * not leave a product without ports. */
        if (group->Remaining > 0) {
            KeReleaseSpinLock(&PortGroupsLock, irql);
            return STATUS_SUCCESS;
        }
        *link = group->Next;
        /* The group is unlinked before the lock is dropped, so no other unit can find it while its
           ports are being made. */
        KeReleaseSpinLock(&PortGroupsLock, irql);
        CreateGroupPorts(group);
        return STATUS_SUCCESS;
    }
    /* With 4 ports in all, 2 own and 2 already running, nothing is left to wait for and the
       returning unit gets its ports at once. */
    if ((LONG)Total - (LONG)Own - (LONG)running <= 0) {
        KeReleaseSpinLock(&PortGroupsLock, irql);
        return CreatePortPdos(Adapter, Record);
    }
    group = (PPORT_GROUP)ExAllocatePoolWithTag(NonPagedPool, sizeof *group, TARN_POOL_TAG);
    if (!group) {
        KeReleaseSpinLock(&PortGroupsLock, irql);
        return STATUS_NO_MEMORY;
    }
    RtlZeroMemory(group, sizeof *group);
    group->Remaining = (LONG)Total - (LONG)Own - (LONG)running;
    group->Units[Unit] = Adapter;
    group->Members = 1u << Unit;
    CopyKey(group->Key, Key);
    *link = group;
    KeReleaseSpinLock(&PortGroupsLock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS CreatePortsForAdapter(PDEVICE_OBJECT Adapter)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    PADAPTER_RECORD record = ext->Record;
    PCSTR serial = GroupSerial(record);
    LONG unit = UnitIndexFromSerial(ext, serial);
    /* Adapters outside the unit naming scheme get their ports immediately. */
    if (unit < 0)
        return CreatePortPdos(Adapter, record);
    return PortGroupJoin(serial, Adapter, record, TotalPorts(record), OwnPorts(record), unit);
}

/* The unit index of a record's adapter within its group and the group's serial; -1 for a
 * record without an adapter or an adapter outside any group. */
static LONG RecordUnit(PADAPTER_RECORD Record, PCSTR *Serial)
{
    *Serial = NULL;
    if (!Record || !RecordAdapterExtension(Record))
        return -1;
    *Serial = GroupSerial(Record);
    return UnitIndexFromSerial(RecordAdapterExtension(Record), *Serial);
}

/* Accounts for a unit as PortGroupJoin does, but stores no device in Units: completing the group
   makes ports for the units that joined, not for this one on account of its rejoining. */
void PortGroupRejoin(PADAPTER_RECORD Record)
{
    KIRQL irql;
    PCSTR serial;
    LONG unit = RecordUnit(Record, &serial);
    if (unit < 0)
        return;
    ULONG total = TotalPorts(Record), own = OwnPorts(Record);
    if (total == own)
        return;
    KeAcquireSpinLock(&PortGroupsLock, &irql);
    PPORT_GROUP *link = FindPortGroup(serial);
    PPORT_GROUP group = *link;
    if (group) {
        group->Remaining -= (LONG)own;
        group->Members |= 1u << unit;
        if (group->Remaining > 0) {
            KeReleaseSpinLock(&PortGroupsLock, irql);
            return;
        }
        *link = group->Next;
        KeReleaseSpinLock(&PortGroupsLock, irql);
        CreateGroupPorts(group);
        return;
    }
    group = (PPORT_GROUP)ExAllocatePoolWithTag(NonPagedPool, sizeof *group, TARN_POOL_TAG);
    if (group) {
        RtlZeroMemory(group, sizeof *group);
        group->Remaining = (LONG)total - (LONG)own;
        group->Members = 1u << unit;
        CopyKey(group->Key, serial);
        *link = group;
    }
    KeReleaseSpinLock(&PortGroupsLock, irql);
}

/* Undoes a join or rejoin. The record must still have its adapter, because RecordUnit otherwise
   returns -1 and nothing is undone. */
void PortGroupLeave(PADAPTER_RECORD Record)
{
    KIRQL irql;
    PCSTR serial;
    LONG unit = RecordUnit(Record, &serial);
    if (unit < 0)
        return;
    PPORT_GROUP freed = NULL;
    KeAcquireSpinLock(&PortGroupsLock, &irql);
    PPORT_GROUP *link = FindPortGroup(serial);
    PPORT_GROUP group = *link;
    if (group) {
        /* Keeps a later completion from using the departing device. */
        group->Units[unit] = NULL;
        /* Without this test a unit that was never counted would raise Remaining, and the group
           would wait for ports that do not come. */
        if (group->Members & (1u << unit)) {
            group->Remaining += (LONG)OwnPorts(Record);
            group->Members &= ~(1u << unit);
        }
        /* The last member has gone. The group is unlinked here and freed after the lock is
           released. */
        if (!group->Members) {
            *link = group->Next;
            freed = group;
        }
    }
    KeReleaseSpinLock(&PortGroupsLock, irql);
    if (freed)
        ExFreePoolWithTag(freed, TARN_POOL_TAG);
}

static PUNIT_GROUP *FindUnitGroup(PCSTR Key)
{
    PUNIT_GROUP *link = &UnitGroups;
    while (*link && !SameKey((*link)->Key, Key))
        link = &(*link)->Next;
    return link;
}

/* Records one unit's arrival. Reaching 0 triggers nothing here: callers read the count with
   UnitGroupRemaining, and the group stays until UnitGroupTake removes it. */
NTSTATUS UnitGroupRegister(PCSTR Key, PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Total, ULONG Own, BOOLEAN IsMaster,
                           BOOLEAN RestartNeeded)
{
    KIRQL irql;
    if (!Key || !Key[0])
        return STATUS_SUCCESS;
    KeAcquireSpinLock(&UnitGroupsLock, &irql);
    PUNIT_GROUP *link = FindUnitGroup(Key);
    PUNIT_GROUP group = *link;
    if (!group) {
        group = (PUNIT_GROUP)ExAllocatePoolWithTag(NonPagedPool, sizeof *group, TARN_POOL_TAG);
        if (!group) {
            KeReleaseSpinLock(&UnitGroupsLock, irql);
            return STATUS_NO_MEMORY;
        }
        RtlZeroMemory(group, sizeof *group);
        /* The first unit to register sets the total, and its own ports come off below like those
           of later units: 4 in all with 2 own leaves 2. */
        group->Remaining = (LONG)Total;
        CopyKey(group->Key, Key);
        *link = group;
    }
    if (IsMaster)
        group->Master = Adapter;
    group->Remaining -= (LONG)Own;
    /* Only ever set, so one unit's request survives later units that need no restart. */
    if (RestartNeeded)
        group->RestartNeeded = TRUE;
    KeReleaseSpinLock(&UnitGroupsLock, irql);
    return STATUS_SUCCESS;
}

/* Returns -1 for an empty key or an unknown group; 0 means that the registered units account for
   the whole total. */
LONG UnitGroupRemaining(PCSTR Key)
{
    KIRQL irql;
    LONG remaining = -1;
    if (!Key || !Key[0])
        return -1;
    KeAcquireSpinLock(&UnitGroupsLock, &irql);
    PUNIT_GROUP group = *FindUnitGroup(Key);
    if (group)
        remaining = group->Remaining;
    KeReleaseSpinLock(&UnitGroupsLock, irql);
    return remaining;
}

/* Removes the group while reading it, so of several callers one gets the master and the restart
   flag; the others get null and FALSE. */
void UnitGroupTake(PCSTR Key, PUSBSERIAL_DEVICE_EXTENSION *Master, BOOLEAN *RestartNeeded)
{
    KIRQL irql;
    *Master = NULL;
    *RestartNeeded = FALSE;
    if (!Key || !Key[0])
        return;
    KeAcquireSpinLock(&UnitGroupsLock, &irql);
    PUNIT_GROUP *link = FindUnitGroup(Key);
    PUNIT_GROUP group = *link;
    if (group) {
        *link = group->Next;
        *Master = group->Master;
        *RestartNeeded = group->RestartNeeded;
    }
    KeReleaseSpinLock(&UnitGroupsLock, irql);
    if (group)
        ExFreePoolWithTag(group, TARN_POOL_TAG);
}

/* Discards the group by taking it and ignoring the results. */
void UnitGroupDrop(PCSTR Key)
{
    PUSBSERIAL_DEVICE_EXTENSION master;
    BOOLEAN restart;
    UnitGroupTake(Key, &master, &restart);
}

/* Forgets a departing adapter as the master of any unit group, so that no restart is sent to a
 * device that is gone. */
void UnitGroupForget(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    KIRQL irql;
    KeAcquireSpinLock(&UnitGroupsLock, &irql);
    /* The group keeps its count and restart flag; a later take then yields a null master. */
    for (PUNIT_GROUP g = UnitGroups; g; g = g->Next)
        if (g->Master == Adapter)
            g->Master = NULL;
    KeReleaseSpinLock(&UnitGroupsLock, irql);
}

/* Takes no locks, so no other routine here may be running. It leaves both lists empty. */
void FreeUnitGroups(void)
{
    while (PortGroups) {
        PPORT_GROUP g = PortGroups;
        PortGroups = g->Next;
        ExFreePoolWithTag(g, TARN_POOL_TAG);
    }
    while (UnitGroups) {
        PUNIT_GROUP g = UnitGroups;
        UnitGroups = g->Next;
        ExFreePoolWithTag(g, TARN_POOL_TAG);
    }
}
