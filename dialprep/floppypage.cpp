/*
 * Adds the program's dialog resources, then builds a plain property page from IDD_FLOPPY.
 */
#include "dialprep/floppypage.h"

#include "dialprep/dialprepresources.h"
#include "dialprep/resource.h"

CFloppyPage::CFloppyPage() : CPropertyPage((DialprepAddResources(), IDD_FLOPPY)) {}
