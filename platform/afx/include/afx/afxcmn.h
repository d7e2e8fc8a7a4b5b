// Control wrappers: thin CWnd classes that send their control's messages.
#pragma once

// Included from afx/afxwin.h.

class CStatic : public CWnd {
public:
    // The result is the bitmap the control showed before, or null. Neither it nor `b` is deleted
    // here, so the caller has to keep track of both.
    HBITMAP SetBitmap(HBITMAP b)
    {
        return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b)));
    }
    HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP, 0)); }
};

class CButton : public CWnd {
public:
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
    // Besides the check state this carries the pushed and focus bits, so test single bits instead
    // of comparing the whole value; GetCheck gives the check state alone.
    UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
    void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
    HBITMAP SetBitmap(HBITMAP b)
    {
        return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b)));
    }
};

class CEdit : public CWnd {
public:
    void SetLimitText(UINT n) { SendMessage(EM_LIMITTEXT, n); }
    // By the message's contract a limit of 0 does not forbid typing: it asks the edit control for
    // its largest limit.
    void LimitText(int n = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(n)); }
    // Positions are character offsets with `end` exclusive. The casts keep -1 as -1 in both
    // message parameters, so SetSel(0, -1) selects all the text and a start of -1 drops the
    // selection.
    void SetSel(int start, int end, BOOL = FALSE) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
    void GetSel(int& start, int& end) const
    {
        DWORD s = 0, e = 0;
        // The positions come back through the two pointers because the message's own result packs
        // them into 16 bits each, which is too narrow for long texts.
        SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
        start = static_cast<int>(s), end = static_cast<int>(e);
    }
    void ReplaceSel(LPCTSTR text, BOOL = FALSE) { SendMessage(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text)); }
    BOOL SetReadOnly(BOOL ro = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, ro)); }
    BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
    void SetModify(BOOL m = TRUE) { SendMessage(EM_SETMODIFY, m); }
};

class CComboBox : public CWnd {
public:
    int AddString(LPCTSTR s) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s))); }
    int InsertString(int i, LPCTSTR s)
    {
        return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s)));
    }
    // The result is the number of strings left, or CB_ERR (-1). Later items move down by one, so a
    // loop that deletes several should run from the last index to the first.
    int DeleteString(UINT i) { return static_cast<int>(SendMessage(CB_DELETESTRING, i)); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    // An index of -1 clears the selection, and the message then answers CB_ERR although it worked,
    // so a negative result is a failure only for other indexes.
    int SetCurSel(int i) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(i))); }
    int GetLBTextLen(int i) const { return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(i))); }
    // Asks for the length first, so the buffer fits the item exactly. For "abc" n is 3, the buffer
    // gets 4 characters to hold the terminator, and ReleaseBuffer(3) sets the string's length.
    void GetLBText(int i, CString& out) const
    {
        int n = GetLBTextLen(i);
        out.Empty();
        // A bad index gives CB_ERR (-1). Leaving here keeps `out` empty and keeps a negative size
        // away from GetBuffer; an item with empty text has n = 0 and goes on.
        if (n < 0)
            return;
        SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(out.GetBuffer(n + 1)));
        out.ReleaseBuffer(n);
    }
    // Matches the beginning of an item without regard to case and also makes the match current.
    // The search starts after `start` and wraps round, so -1 covers the list from its top; CB_ERR
    // means no match and an unchanged selection.
    int SelectString(int start, LPCTSTR s)
    {
        return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(s)));
    }
    // The same prefix search as SelectString, but the selection stays where it is.
    int FindString(int start, LPCTSTR s) const
    {
        return static_cast<int>(SendMessage(CB_FINDSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(s)));
    }
    // Compares the whole string instead of a prefix: with "10" and "100" in the list, looking for
    // "10" cannot stop at "100".
    int FindStringExact(int start, LPCTSTR s) const
    {
        return static_cast<int>(
            SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(s)));
    }
    int SetItemData(int i, DWORD_PTR d)
    {
        return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(d)));
    }
    // A failed call gives CB_ERR, all bits set once cast, which looks the same as a stored value
    // of -1.
    DWORD_PTR GetItemData(int i) const
    {
        return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(i)));
    }
};

class CListBox : public CWnd {
public:
    int AddString(LPCTSTR s) { return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s))); }
    int InsertString(int i, LPCTSTR s)
    {
        return static_cast<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s)));
    }
    int DeleteString(UINT i) { return static_cast<int>(SendMessage(LB_DELETESTRING, i)); }
    void ResetContent() { SendMessage(LB_RESETCONTENT); }
    int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
    // For single-selection lists; a multiple-selection list takes SetSel instead. As with the
    // combo box, -1 clears the selection and answers LB_ERR.
    int SetCurSel(int i) { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(i))); }
    // Positive when the item is selected, 0 when it is not and LB_ERR (-1) for a bad index, so
    // test for > 0: a plain truth test would take the error for a selection.
    int GetSel(int i) const { return static_cast<int>(SendMessage(LB_GETSEL, static_cast<WPARAM>(i))); }
    // The message takes the flag first and the index second, the reverse of this method's
    // arguments. An index of -1 applies the flag to all items of a multiple-selection list.
    int SetSel(int i, BOOL select = TRUE) { return static_cast<int>(SendMessage(LB_SETSEL, select, i)); }
    int GetSelCount() const { return static_cast<int>(SendMessage(LB_GETSELCOUNT)); }
    // `out` must have room for `max` indexes; the result is how many were written. A
    // single-selection list answers LB_ERR, as it does for GetSelCount, so check for a negative
    // value before using it as a length.
    int GetSelItems(int max, int* out) const
    {
        return static_cast<int>(SendMessage(LB_GETSELITEMS, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(out)));
    }
    int GetTextLen(int i) const { return static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(i))); }
    // Follows the same steps as CComboBox::GetLBText: length, early return with `out` empty on
    // LB_ERR, then a buffer with one extra character for the terminator.
    void GetText(int i, CString& out) const
    {
        int n = GetTextLen(i);
        out.Empty();
        if (n < 0)
            return;
        SendMessage(LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(out.GetBuffer(n + 1)));
        out.ReleaseBuffer(n);
    }
    int SelectString(int start, LPCTSTR s)
    {
        return static_cast<int>(SendMessage(LB_SELECTSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(s)));
    }
    int FindStringExact(int start, LPCTSTR s) const
    {
        return static_cast<int>(
            SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(s)));
    }
    int SetItemData(int i, DWORD_PTR d)
    {
        return static_cast<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(d)));
    }
    DWORD_PTR GetItemData(int i) const
    {
        return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(i)));
    }
    // `pt` is in the list's client coordinates. The answer packs two values: the low word is the
    // index of the nearest item, the high word is 1 when the point lies outside the client area.
    // Check `outside` before using the index, since a nearest item is reported even then.
    UINT ItemFromPoint(CPoint pt, BOOL& outside) const
    {
        LRESULT r = SendMessage(LB_ITEMFROMPOINT, 0, MAKELPARAM(pt.x, pt.y));
        outside = HIWORD(r);
        return LOWORD(r);
    }
};

class CSliderCtrl : public CWnd {
public:
    // Both ends travel as 16-bit halves of one parameter, so they have to fit in 16 bits: 70000
    // would arrive as 4464. SetRangeMin and SetRangeMax each send a full value.
    void SetRange(int lo, int hi, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGE, redraw, MAKELPARAM(lo, hi)); }
    void SetRangeMin(int lo, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMIN, redraw, lo); }
    void SetRangeMax(int hi, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMAX, redraw, hi); }
    int GetRangeMin() const { return static_cast<int>(SendMessage(TBM_GETRANGEMIN)); }
    int GetRangeMax() const { return static_cast<int>(SendMessage(TBM_GETRANGEMAX)); }
    void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
    int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
    void SetTicFreq(int f) { SendMessage(TBM_SETTICFREQ, static_cast<WPARAM>(f)); }
    int SetPageSize(int n) { return static_cast<int>(SendMessage(TBM_SETPAGESIZE, 0, n)); }
};

class CSpinButtonCtrl : public CWnd {
public:
    void SetRange32(int lo, int hi) { SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(lo), hi); }
    // This message wants the upper end in the low word and the lower end in the high word, hence
    // `hi` before `lo`; CProgressCtrl::SetRange packs them the other way round.
    void SetRange(short lo, short hi) { SendMessage(UDM_SETRANGE, 0, MAKELPARAM(hi, lo)); }
    void GetRange32(int& lo, int& hi) const
    {
        SendMessage(UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
    }
    int SetPos32(int pos) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, pos)); }
    // The position alone cannot show a failure, since any int may be valid. Pass `error` to learn
    // of one: it is set to nonzero when the position could not be read, for instance from a buddy
    // text that is no number.
    int GetPos32(BOOL* error = nullptr) const
    {
        return static_cast<int>(SendMessage(UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(error)));
    }
    // A null `b` sends a null handle, which detaches the buddy. The result wraps the previous
    // buddy's handle.
    CWnd* SetBuddy(CWnd* b)
    {
        return FromHandle(
            reinterpret_cast<HWND>(SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(b ? b->m_hWnd : nullptr))));
    }
    CWnd* GetBuddy() const { return FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_GETBUDDY))); }
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(short lo, short hi) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lo, hi)); }
    void SetRange32(int lo, int hi) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lo), hi); }
    // Gives back the position before the change, not the new one; StepIt does the same.
    int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
    // Advances by the amount given to SetStep. A step past the upper end wraps round to the start
    // of the range instead of stopping there.
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

class CTabCtrl : public CWnd {
public:
    LONG InsertItem(int i, LPCTSTR text)
    {
        // Only the fields named in the mask count, here the text; the image index and item data
        // are fillers. The const_cast is needed because the structure also serves for reading,
        // while an insertion only reads the text.
        TCITEMW it{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(text), 0, -1, 0};
        return static_cast<LONG>(SendMessage(TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it)));
    }
    int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
    // Gives back the previously selected index, or -1. The message does not send the parent
    // TCN_SELCHANGE, so a caller that switches pages in that handler must do so itself.
    int SetCurSel(int i) { return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(i))); }
    int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS)); }
};

class CDateTimeCtrl : public CWnd {
public:
    // The result is a GDT_ code, not a truth value: GDT_VALID is 0 and means `st` was filled,
    // while GDT_NONE means the control is set to no date.
    DWORD GetTime(SYSTEMTIME* st) const
    {
        return static_cast<DWORD>(SendMessage(DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(st)));
    }
    BOOL SetTime(const SYSTEMTIME* st)
    {
        // A null `st` turns into GDT_NONE, which clears the date; the control accepts that only
        // with the DTS_SHOWNONE style.
        return static_cast<BOOL>(
            SendMessage(DTM_SETSYSTEMTIME, st ? GDT_VALID : GDT_NONE, reinterpret_cast<LPARAM>(st)));
    }
};

class CToolTipCtrl : public CWnd {
public:
    BOOL Create(CWnd* parent, DWORD style = 0);
    BOOL AddTool(CWnd* wnd, LPCTSTR text, LPCRECT rc = nullptr, UINT_PTR id = 0);
    void UpdateTipText(LPCTSTR text, CWnd* wnd, UINT_PTR id = 0);
    void DelTool(CWnd* wnd, UINT_PTR id = 0);
    void Activate(BOOL on) { SendMessage(TTM_ACTIVATE, on); }
    // Hands a tool window's mouse message to the tip control, which uses it to time when the tip
    // shows and hides.
    void RelayEvent(MSG* msg) { SendMessage(TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg)); }
};

// Owns one image list handle, null while there is none. Copying is deleted because two objects
// with the same handle would both destroy it. Unlike its neighbours it is no window and calls the
// ImageList functions directly.
class CImageList {
public:
    HIMAGELIST m_hImageList = nullptr;
    CImageList() = default;
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;
    ~CImageList() { DeleteImageList(); }
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow)
    {
        // Releases the list from an earlier Create, whose handle the next line overwrites. If
        // creation then fails the object is left empty, not with its old images.
        DeleteImageList();
        m_hImageList = ::ImageList_Create(cx, cy, flags, initial, grow);
        return m_hImageList != nullptr;
    }
    // Pixels of colour `mask` become transparent. The result is the index of the first image
    // added, or -1. A bitmap wider than the list's image width adds several images: 64 pixels at a
    // width of 16 makes four.
    int Add(CBitmap* bmp, COLORREF mask)
    {
        return ::ImageList_AddMasked(m_hImageList, bmp ? static_cast<HBITMAP>(bmp->m_hObject) : nullptr, mask);
    }
    int GetImageCount() const { return ::ImageList_GetImageCount(m_hImageList); }
    BOOL DeleteImageList()
    {
        if (!m_hImageList)
            return FALSE;
        BOOL ok = ::ImageList_Destroy(m_hImageList);
        // Clearing the handle lets the destructor or a second call find nothing left to destroy;
        // such a call returns FALSE.
        m_hImageList = nullptr;
        return ok;
    }
    HIMAGELIST GetSafeHandle() const { return m_hImageList; }
};

class CListCtrl : public CWnd {
public:
    int InsertColumn(int i, LPCTSTR heading, int format = LVCFMT_LEFT, int width = -1, int = -1)
    {
        // A negative width leaves LVCF_WIDTH out of the mask, so the control ignores the field and
        // picks its own width. A width of 0 does count and makes a column of no width.
        LVCOLUMNW c{LVCF_TEXT | LVCF_FMT | (width >= 0 ? LVCF_WIDTH : 0u),
                    format,
                    width,
                    const_cast<LPWSTR>(heading),
                    0,
                    i,
                    0,
                    0};
        return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c)));
    }
    // Use the returned index for SetItemText and SetItemData: a sorting list may place the row
    // elsewhere than `i`, and an `i` past the end appends. -1 means failure.
    int InsertItem(int i, LPCTSTR text)
    {
        LVITEMW it{LVIF_TEXT, i, 0, 0, 0, const_cast<LPWSTR>(text), 0, 0, 0, 0};
        return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    }
    // Column 0 is the row's own label and higher `sub` values are the further columns. The row
    // must already exist, so InsertItem comes first.
    BOOL SetItemText(int i, int sub, LPCTSTR text)
    {
        LVITEMW it{LVIF_TEXT, i, sub, 0, 0, const_cast<LPWSTR>(text), 0, 0, 0, 0};
        return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it)));
    }
    CString GetItemText(int i, int sub) const
    {
        // Text is cut to 1023 characters plus the terminator. The zeroed buffer makes the result
        // an empty string when the control writes nothing, as for a bad index.
        WCHAR buf[1024] = {};
        LVITEMW it{LVIF_TEXT, i, sub, 0, 0, buf, 1024, 0, 0, 0};
        SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
        return CString(buf);
    }
    BOOL SetItemData(int i, DWORD_PTR d)
    {
        LVITEMW it{LVIF_PARAM, i, 0, 0, 0, nullptr, 0, 0, static_cast<LPARAM>(d), 0};
        return static_cast<BOOL>(SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    }
    // `it` starts with a zero lParam, so a failed query reads as 0, the same as a row whose data
    // is 0.
    DWORD_PTR GetItemData(int i) const
    {
        LVITEMW it{LVIF_PARAM, i, 0, 0, 0, nullptr, 0, 0, 0, 0};
        SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
        return static_cast<DWORD_PTR>(it.lParam);
    }
    // Changes just the bits set in `mask`. An index of -1 means every row, so SetItemState(-1, 0,
    // LVIS_SELECTED) clears the whole selection.
    BOOL SetItemState(int i, UINT state, UINT mask)
    {
        LVITEMW it{LVIF_STATE, i, 0, state, mask, nullptr, 0, 0, 0, 0};
        return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it)));
    }
    UINT GetItemState(int i, UINT mask) const
    {
        return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(i), mask));
    }
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
    BOOL DeleteItem(int i) { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(i))); }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
    // The search leaves out `start` itself, so -1 begins with row 0; the result is -1 when no
    // further row matches `flags`.
    int GetNextItem(int start, int flags) const
    {
        return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(start), flags));
    }
    int GetSelectionMark() const { return static_cast<int>(SendMessage(LVM_GETSELECTIONMARK)); }
    // The zero wParam is an empty mask, which makes `s` replace the whole extended style. To add
    // one bit, combine it with GetExtendedStyle first. The previous style is returned.
    DWORD SetExtendedStyle(DWORD s) { return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, s)); }
    DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
    // A POSITION here is a row index plus one, so that row 0 differs from null and "none found"
    // (-1) becomes null, which ends the caller's loop.
    POSITION GetFirstSelectedItemPosition() const
    {
        return reinterpret_cast<POSITION>(static_cast<INT_PTR>(GetNextItem(-1, LVNI_SELECTED) + 1));
    }
    // Returns the row held in `pos` and moves `pos` to the next selected one. With rows 0 and 3
    // selected, `pos` starts as 1; the calls return 0 (pos becomes 4), then 3 (pos becomes null).
    // `pos` must not be null on entry. The next index is fixed before returning, so deleting the
    // returned row makes `pos` point one row too far.
    int GetNextSelectedItem(POSITION& pos) const
    {
        int i = static_cast<int>(reinterpret_cast<INT_PTR>(pos)) - 1;
        pos = reinterpret_cast<POSITION>(static_cast<INT_PTR>(GetNextItem(i, LVNI_SELECTED) + 1));
        return i;
    }
    CImageList* SetImageList(CImageList* il, int kind)
    {
        // Only the handle is sent, and `il` still destroys it in its own destructor, so `il` must
        // live as long as the control draws from it. A null `il` removes the list.
        SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(kind),
                    reinterpret_cast<LPARAM>(il ? il->m_hImageList : nullptr));
        return nullptr;
    }
    BOOL EnsureVisible(int i, BOOL)
    {
        return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(i)));
    }
};

class CTreeCtrl : public CWnd {
public:
    HTREEITEM InsertItem(LPCTSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST)
    {
        TVINSERTSTRUCTW ins{parent, after, {TVIF_TEXT, nullptr, 0, 0, const_cast<LPWSTR>(text), 0, 0, 0, 0, 0}};
        return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
    }
    // The other lookups go through here. A null result means there is no such item; the walk over
    // a node's children is GetChildItem, then GetNextSiblingItem until null.
    HTREEITEM GetNextItem(HTREEITEM h, UINT code) const
    {
        return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(h)));
    }
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM h) const { return GetNextItem(h, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM h) const { return GetNextItem(h, TVGN_NEXT); }
    HTREEITEM GetParentItem(HTREEITEM h) const { return GetNextItem(h, TVGN_PARENT); }
    HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
    HTREEITEM GetDropHilightItem() const { return GetNextItem(nullptr, TVGN_DROPHILITE); }
    BOOL SelectItem(HTREEITEM h)
    {
        return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(h)));
    }
    // Marks `h` as the drop target during a drag without moving the selection; null takes the mark
    // away, which has to be done when the drag ends.
    BOOL SelectDropTarget(HTREEITEM h)
    {
        return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(h)));
    }
    BOOL Expand(HTREEITEM h, UINT code)
    {
        return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(h)));
    }
    // Takes the item's whole subtree with it, so handles to its descendants are invalid
    // afterwards. TVI_ROOT empties the tree, which DeleteAllItems relies on.
    BOOL DeleteItem(HTREEITEM h)
    {
        return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(h)));
    }
    BOOL DeleteAllItems() { return DeleteItem(TVI_ROOT); }
    UINT GetCount() const { return static_cast<UINT>(SendMessage(TVM_GETCOUNT)); }
    BOOL GetCheck(HTREEITEM h) const
    {
        // The check box is a state image whose index sits in bits 12 to 15: 1 is unchecked, 2 is
        // checked. 0x2000 gives 2 - 1 = 1, true; 0x1000 gives 0, false. An item without a box
        // gives -1, which is false only because LRESULT is signed, so keep the subtraction in a
        // signed type.
        return ((SendMessage(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(h), TVIS_STATEIMAGEMASK) >> 12) - 1) > 0;
    }
    BOOL SetCheck(HTREEITEM h, BOOL check = TRUE)
    {
        // The reverse of GetCheck: index 2 becomes 0x2000 and index 1 becomes 0x1000. The state
        // mask confines the change to the state image, so the item stays selected, bold or
        // expanded as it was.
        TVITEMW it{TVIF_HANDLE | TVIF_STATE,
                   h,
                   INDEXTOSTATEIMAGEMASK(check ? 2u : 1u),
                   TVIS_STATEIMAGEMASK,
                   nullptr,
                   0,
                   0,
                   0,
                   0,
                   0};
        return static_cast<BOOL>(SendMessage(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    }
    CString GetItemText(HTREEITEM h) const
    {
        // As in the list control, at most 1023 characters come back, and an unanswered query gives
        // an empty string.
        WCHAR buf[1024] = {};
        TVITEMW it{TVIF_HANDLE | TVIF_TEXT, h, 0, 0, buf, 1024, 0, 0, 0, 0};
        SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
        return CString(buf);
    }
    BOOL SetItemData(HTREEITEM h, DWORD_PTR d)
    {
        TVITEMW it{TVIF_HANDLE | TVIF_PARAM, h, 0, 0, nullptr, 0, 0, 0, 0, static_cast<LPARAM>(d)};
        return static_cast<BOOL>(SendMessage(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    }
    DWORD_PTR GetItemData(HTREEITEM h) const
    {
        TVITEMW it{TVIF_HANDLE | TVIF_PARAM, h, 0, 0, nullptr, 0, 0, 0, 0, 0};
        SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
        return static_cast<DWORD_PTR>(it.lParam);
    }
    // `pt` is in client coordinates. The result is null when no item lies there; `flags`, if
    // given, receives the TVHT_ bits that tell the label from the button, the indent or the empty
    // space.
    HTREEITEM HitTest(CPoint pt, UINT* flags = nullptr) const
    {
        TVHITTESTINFO ht{pt, 0, nullptr};
        SendMessage(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht));
        if (flags)
            *flags = ht.flags;
        return ht.hItem;
    }
};
