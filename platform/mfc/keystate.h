// GetKeyState: whether a key is held down at this moment (the high bit of the result), read
// from the toolkit's keyboard state. Tests hold a key down with AfxHoldKeyForTest.
#pragma once

#include "platform/mfc/afxtypes.h"
#include "platform/mfc/resources.h"  // the VK_ names

typedef int16_t SHORT;

// 0x8000 set while the key is down; only VK_SHIFT, VK_CONTROL and VK_MENU (Alt) are read, any
// other key reads as up.
SHORT GetKeyState(int nVirtKey);

// Until released: the key reads as down whatever the keyboard says.
void AfxHoldKeyForTest(int nVirtKey, bool held);
