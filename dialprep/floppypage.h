// CFloppyPage: a page the installer's sheet owns but never shows.
#pragma once

#include "platform/mfc/propertypage.h"

class CFloppyPage : public CPropertyPage {
public:
    CFloppyPage();
};
