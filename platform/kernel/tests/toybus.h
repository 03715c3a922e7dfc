// A toy bus driver for the Plug and Play tests: a bus function device on a root device, child
// PDOs it reports in its bus relations, and the function devices of those children (the same
// driver), each with a device interface; plus a filter on the software enumerator that adds a
// child of its own to the enumerator's relations. Events go to the toy log (toydriver.h).
#pragma once

#include "platform/kernel/kernel.h"

DEFINE_GUID(GUID_TOY_INTERFACE, 0x12345678, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);

NTSTATUS ToyBusDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
// How many children the bus reports from its next enumeration on (at most 4).
void ToyBusSetChildren(int count);
PDEVICE_OBJECT ToyBusChildPdo(int index);
PDEVICE_OBJECT ToyBusChildFdo(int index);
// Children refuse query-stop while this is set.
void ToyBusRefuseStop(bool refuse);
// Attaches the toy filter to the software enumerator; it reports one extra PDO there.
NTSTATUS ToyAttachSwenumFilter(PDRIVER_OBJECT driver);
void ToyDetachSwenumFilter();
PDEVICE_OBJECT ToySwenumChildPdo();
