/*
 * Keeps icons of one fixed size in a wxImageList. Create must come before AddIcon; without a list,
 * adding gives -1 and the count is 0.
 */
#include "platform/mfc/imagelist.h"

#include "platform/mfc/resources.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/imaglist.h>

CImageList::CImageList() = default;
CImageList::~CImageList() = default;

BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int)
{
    m_cx = cx;
    m_cy = cy;
    m_list = std::make_unique<wxImageList>(cx, cy, (flags & ILC_MASK) != 0, initial);
    return TRUE;
}

int CImageList::AddIcon(UINT iconId)
{
    const char* const* xpm = AfxFindIcon(iconId);
    if (!m_list || !xpm)
        return -1;
    // Icons of another size are scaled to the list's, since a wxImageList holds images of equal
    // size; wxImage does the scaling.
    wxImage image = wxBitmap(xpm).ConvertToImage();
    wxSize size(m_cx, m_cy);
    if (image.GetWidth() != size.x || image.GetHeight() != size.y)
        image.Rescale(size.x, size.y, wxIMAGE_QUALITY_HIGH);
    return m_list->Add(wxBitmap(image));
}

int CImageList::GetImageCount() const
{
    return m_list ? m_list->GetImageCount() : 0;
}

void CImageList::DeleteImageList()
{
    m_list.reset();
}
