/*
 * Presents the toolkit's tree as top-level items with their descendants, under one toolkit root
 * that stands for TVI_ROOT. The first insertion makes this root, and DeleteAllItems leaves it in
 * place; the parent, selection and hit queries report it as null. A handle is the toolkit's own
 * item pointer carried in another type, so it is good only while its item exists. Each inserted
 * item gets a data object, owned by the tree, that holds the caller's number.
 */
#include "platform/mfc/treectrl.h"

#include "platform/mfc/codepage.h"
#include "platform/mfc/imagelist.h"

#include <wx/treectrl.h>

IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)

namespace {

// The tree deletes this object together with its item. The number is a bare value: if it is a
// pointer, what it points to remains the caller's to free.
struct ItemData : wxTreeItemData {
    explicit ItemData(DWORD_PTR v) : value(v) {}
    DWORD_PTR value;
};

wxTreeItemId Id(HTREEITEM h)
{
    return wxTreeItemId(reinterpret_cast<void*>(h));
}

// An invalid id becomes null, which is how the queries below say that there is no such item.
HTREEITEM H(const wxTreeItemId& id)
{
    return id.IsOk() ? reinterpret_cast<HTREEITEM>(id.GetID()) : nullptr;
}

}  // namespace

wxTreeCtrl* CTreeCtrl::Tree() const
{
    return static_cast<wxTreeCtrl*>(GetWx());
}

// The cast holds only while the tree's items carry ItemData and no other kind of data. An item
// without data reads as 0, just like one whose number is 0.
LPARAM CTreeCtrl::DataOf(wxTreeCtrl* tree, const wxTreeItemId& item)
{
    if (!item.IsOk())
        return 0;
    ItemData* d = static_cast<ItemData*>(tree->GetItemData(item));
    return d ? static_cast<LPARAM>(d->value) : 0;
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, int image, int selectedImage, HTREEITEM parent,
                                HTREEITEM after)
{
    wxTreeCtrl* t = Tree();
    wxTreeItemId root = t->GetRootItem();
    if (!root.IsOk())
        root = t->AddRoot("");
    // Null and TVI_ROOT both mean the top level. TVI_ROOT is a marker, not an item pointer, so it
    // has to be swapped for the real root before the toolkit sees it.
    wxTreeItemId p = (parent == TVI_ROOT || !parent) ? root : Id(parent);
    wxString label = AfxFromCp1252(text);
    wxTreeItemId id;
    // The markers are sorted out before Id is used, for the same reason. Any other value must be
    // an item under the same parent, and the new item goes right behind it.
    if (after == TVI_FIRST)
        id = t->PrependItem(p, label, image, selectedImage, new ItemData(0));
    else if (after == TVI_LAST || !after)
        id = t->AppendItem(p, label, image, selectedImage, new ItemData(0));
    else
        id = t->InsertItem(p, Id(after), label, image, selectedImage, new ItemData(0));
    return H(id);
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, HTREEITEM parent, HTREEITEM after)
{
    return InsertItem(text, -1, -1, parent, after);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item)
{
    if (!item)
        return FALSE;
    if (item == TVI_ROOT)
        return DeleteAllItems();
    Tree()->Delete(Id(item));
    return TRUE;
}

BOOL CTreeCtrl::DeleteAllItems()
{
    wxTreeCtrl* t = Tree();
    // Before the first insertion there is no root and nothing to delete, which counts as success
    // too.
    if (t->GetRootItem().IsOk())
        t->DeleteChildren(t->GetRootItem());
    return TRUE;
}

UINT CTreeCtrl::GetCount() const
{
    wxTreeCtrl* t = Tree();
    // Counts the descendants at all depths without the root itself: one top-level item with two
    // children gives 3.
    return t->GetRootItem().IsOk() ? static_cast<UINT>(t->GetChildrenCount(t->GetRootItem(), true))
                                   : 0;
}

CString CTreeCtrl::GetItemText(HTREEITEM item) const
{
    return item ? CString(AfxToCp1252(Tree()->GetItemText(Id(item)))) : CString();
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCTSTR text)
{
    if (!item)
        return FALSE;
    Tree()->SetItemText(Id(item), AfxFromCp1252(text));
    return TRUE;
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const
{
    // Null needs no check here, because its id is invalid and DataOf answers 0 for that.
    return static_cast<DWORD_PTR>(DataOf(Tree(), Id(item)));
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data)
{
    if (!item)
        return FALSE;
    if (ItemData* d = static_cast<ItemData*>(Tree()->GetItemData(Id(item))))
        d->value = data;  // the tree deletes its items' data, not data it replaces
    else
        Tree()->SetItemData(Id(item), new ItemData(data));
    return TRUE;
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const
{
    if (!item)
        return FALSE;
    image = Tree()->GetItemImage(Id(item), wxTreeItemIcon_Normal);
    selectedImage = Tree()->GetItemImage(Id(item), wxTreeItemIcon_Selected);
    return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage)
{
    if (!item)
        return FALSE;
    Tree()->SetItemImage(Id(item), image, wxTreeItemIcon_Normal);
    Tree()->SetItemImage(Id(item), selectedImage, wxTreeItemIcon_Selected);
    return TRUE;
}

HTREEITEM CTreeCtrl::GetRootItem() const
{
    wxTreeCtrl* t = Tree();
    if (!t->GetRootItem().IsOk())
        return nullptr;
    wxTreeItemIdValue cookie;
    // The toolkit's root is not what callers mean by the root item. When it has no children the id
    // is invalid and the result is null.
    return H(t->GetFirstChild(t->GetRootItem(), cookie));
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const
{
    if (!item)
        return nullptr;
    wxTreeItemIdValue cookie;
    return H(Tree()->GetFirstChild(Id(item), cookie));
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const
{
    return item ? H(Tree()->GetNextSibling(Id(item))) : nullptr;
}

HTREEITEM CTreeCtrl::GetPrevSiblingItem(HTREEITEM item) const
{
    return item ? H(Tree()->GetPrevSibling(Id(item))) : nullptr;
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const
{
    if (!item)
        return nullptr;
    wxTreeItemId p = Tree()->GetItemParent(Id(item));
    return p == Tree()->GetRootItem() ? nullptr : H(p);
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const
{
    return item && Tree()->ItemHasChildren(Id(item));
}

HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM item, UINT code) const
{
    switch (code) {
    case TVGN_ROOT:
        return GetRootItem();
    case TVGN_NEXT:
        return GetNextSiblingItem(item);
    case TVGN_PREVIOUS:
        return GetPrevSiblingItem(item);
    case TVGN_PARENT:
        return GetParentItem(item);
    case TVGN_CHILD:
        return GetChildItem(item);
    case TVGN_CARET:
        return GetSelectedItem();
    case TVGN_FIRSTVISIBLE:
        return H(Tree()->GetFirstVisibleItem());
    default:
        return nullptr;
    }
}

HTREEITEM CTreeCtrl::GetSelectedItem() const
{
    wxTreeItemId s = Tree()->GetSelection();
    // With nothing selected the id is invalid, so the result is null in that case as well.
    return s == Tree()->GetRootItem() ? nullptr : H(s);
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item)
{
    if (!item) {
        Tree()->UnselectAll();
        return TRUE;
    }
    Tree()->SelectItem(Id(item));
    return TRUE;
}

BOOL CTreeCtrl::Select(HTREEITEM item, UINT code)
{
    // Every other code, TVGN_CARET among them, selects the item.
    if (code == TVGN_FIRSTVISIBLE)
        return SelectSetFirstVisible(item);
    return SelectItem(item);
}

BOOL CTreeCtrl::SelectSetFirstVisible(HTREEITEM item)
{
    if (!item)
        return FALSE;
    Tree()->ScrollTo(Id(item));
    return TRUE;
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code)
{
    if (!item)
        return FALSE;
    // Any code but TVE_COLLAPSE expands the item.
    if (code == TVE_COLLAPSE)
        Tree()->Collapse(Id(item));
    else
        Tree()->Expand(Id(item));
    return TRUE;
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM item)
{
    if (!item)
        return FALSE;
    Tree()->EnsureVisible(Id(item));
    return TRUE;
}

HTREEITEM CTreeCtrl::HitTest(POINT point, UINT* flags) const
{
    int where = 0;
    wxTreeItemId id = Tree()->HitTest(wxPoint(point.x, point.y), where);
    // Only the icon and the label count as the item; a point on the expander button, the indent or
    // the space beside the label counts as nowhere.
    bool on = id.IsOk() && id != Tree()->GetRootItem() &&
              (where & (wxTREE_HITTEST_ONITEMICON | wxTREE_HITTEST_ONITEMLABEL));
    // TVHT_ONITEM sets the icon and label bits together, so flags does not tell which of the two
    // was hit.
    if (flags)
        *flags = on ? TVHT_ONITEM : TVHT_NOWHERE;
    return on ? H(id) : nullptr;
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, LPRECT rect, BOOL textOnly) const
{
    wxRect r;
    // Where the toolkit has no rectangle for the item, rect is left as it was. Otherwise the right
    // and bottom edges are sums: x 10 and width 50 give a right edge of 60.
    if (!item || !Tree()->GetBoundingRect(Id(item), r, textOnly != FALSE))
        return FALSE;
    *rect = {r.x, r.y, r.x + r.width, r.y + r.height};
    return TRUE;
}

CImageList* CTreeCtrl::SetImageList(CImageList* list, int)
{
    // The toolkit does not take ownership of the list, so it must stay alive for as long as the
    // tree uses it. The list set before is not handed back: the result is null in every case.
    Tree()->SetImageList(list ? list->Get() : nullptr);
    return nullptr;
}
