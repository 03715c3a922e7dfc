/*
 * Adds the program's dialog resources, then builds a plain dialog from IDD_NODIALUP.
 */
#include "dialprep/nodialupdlg.h"

#include "dialprep/dialprepresources.h"
#include "dialprep/resource.h"

CNoDialUpDlg::CNoDialUpDlg(CWnd* parent) : CDialog((DialprepAddResources(), IDD_NODIALUP), parent)
{
}
