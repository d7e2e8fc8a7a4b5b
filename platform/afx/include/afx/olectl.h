// The property frame that shows pages of in-process servers in a sheet of ours.
#pragma once

#include "afx/winuser.h"
#include "com/ocidl.h"

// Shows the pages of the given classes, each created in-process and given the
// objects, in a modal sheet. S_OK when closed by OK or Cancel alike.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG cObjects, IUnknown** ppUnk,
                               ULONG cPages, const CLSID* pPageClsID, DWORD lcid, DWORD dwReserved, LPVOID pvReserved);

class CPropertySheet;
class CPropertyPage;

namespace afx {
// A page of ours that hosts one COM property page (for sheets the code builds itself).
CPropertyPage* MakeComPageHost(IPropertyPage* page, ULONG cObjects, IUnknown** objects);
} // namespace afx
