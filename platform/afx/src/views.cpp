// List view and tree view over QTreeWidget, with the messages, item structures
// and notifications of their system counterparts. The list view's icon, small
// icon and list modes show the same items through a QListView.
#include "window_impl.h"

#include <algorithm>
#include <unordered_map>

#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QStackedLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QTreeWidget>

namespace afx::detail {

// Presents a list view and a tree view driven by Win32 messages on top of Qt item widgets. A
// message enters a control's Proc, which acts on a QTreeWidget and puts the answer in r; in the
// other direction, Qt signals and forwarded input become notifications sent with NotifyParent.
// Values Qt has no place for, such as the caller's lParam, sit in data roles on column 0 of the
// item. Each control has a quiet_ flag that keeps its own changes from being told as user actions.
// A finished label edit runs through LabelDelegate to EndEdit and is written when the parent
// answers nonzero. Create must run before Proc, since it makes the widgets.
QIcon ImageListIcon(HIMAGELIST h, int index);
QSize ImageListSize(HIMAGELIST h);

namespace {

// Holds the caller's lParam as a 64-bit integer, so a pointer stored there comes back whole.
constexpr int kDataRole = Qt::UserRole;
// Holds the image index. In the list view an invalid variant means no image was ever set, which is
// different from index 0.
constexpr int kImageRole = Qt::UserRole + 1;
// Drop highlighting is kept as a flag of its own, because the coloured background is just its
// display and is not read back.
constexpr int kDropRole = Qt::UserRole + 2;
// Used by the tree for its item handles; list items are addressed by row number instead.
constexpr int kHandleRole = Qt::UserRole + 3;

// Cuts the text to the buffer and always terminates it when there is room for anything. The result
// counts UTF-16 units without the terminator: "hello" with max 4 stores "hel" plus a zero and
// returns 3.
int CopyOut(const QString& text, LPWSTR buf, int max)
{
    // With max 0 the count below would become -1 and the terminator would land in front of the
    // buffer.
    if (!buf || max <= 0)
        return 0;
    std::u16string u = text.toStdU16String();
    int n = std::min(static_cast<int>(u.size()), max - 1);
    std::copy_n(u.begin(), n, buf);
    buf[n] = 0;
    return n;
}

// A null pointer gives an empty string, so callers can pass optional text fields straight through.
QString FromW(LPCWSTR s) { return s ? QString::fromUtf16(s) : QString(); }

// Label edits pass through the owner, which may refuse the new text.
class LabelDelegate : public QStyledItemDelegate {
public:
    // The tree flag must match the control behind the handle, because setModelData casts to
    // TreeView or ListView on its word alone.
    LabelDelegate(HWND h, bool tree, QObject* parent) : QStyledItemDelegate(parent), hwnd_(h), tree_(tree) {}
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    HWND hwnd_;
    bool tree_;
};

// ---------------------------------------------------------------- list view

class ListView : public Control {
public:
    // Builds two views over one model and one selection model, so changing the mode swaps the
    // visible page and moves no items or selection.
    QWidget* Create(Window& w, QWidget* parent) override
    {
        // Callbacks keep the handle, not the Window, and look it up with Find each time, so they
        // can stop when the window is gone.
        hwnd_ = w.hwnd;
        box_ = new QWidget(parent);
        stack_ = new QStackedLayout(box_);
        stack_->setContentsMargins(0, 0, 0, 0);
        view_ = new QTreeWidget(box_);
        view_->setRootIsDecorated(false);
        view_->setItemsExpandable(false);
        view_->setUniformRowHeights(true);
        // Starts with no columns; they appear as columns are inserted or as text is set in a
        // higher sub-item.
        view_->setColumnCount(0);
        view_->setSelectionMode((w.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                          : QAbstractItemView::ExtendedSelection);
        view_->setSelectionBehavior(QAbstractItemView::SelectRows);
        view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view_->setItemDelegate(new LabelDelegate(w.hwnd, false, view_));
        view_->header()->setSectionsClickable(true);
        view_->header()->setStretchLastSection(false);
        QObject::connect(view_->header(), &QHeaderView::sectionClicked, [this](int col) {
            auto cw = Find(hwnd_);
            if (!cw)
                return;
            NMLISTVIEW nm{};
            // A header click belongs to no row, hence -1; the column travels in iSubItem.
            nm.iItem = -1;
            nm.iSubItem = col;
            NotifyParent(*cw, &nm.hdr, LVN_COLUMNCLICK);
        });
        // Selection and current item can change separately, so both signals start the same scan.
        // When both fire for one click, the second scan finds only what the first did not yet see.
        QObject::connect(view_, &QTreeWidget::itemSelectionChanged, [this] { SyncStates(); });
        QObject::connect(view_, &QTreeWidget::currentItemChanged, [this] { SyncStates(); });
        // Mouse events arrive at the viewport and key events at the view itself, so both need
        // forwarding.
        InstallInputForwarding(view_->viewport(), w.hwnd);
        InstallInputForwarding(view_, w.hwnd);

        // The other modes: the tree's items and selection, laid out as icons or a list.
        list_ = new QListView(box_);
        list_->setModel(view_->model());
        // Must follow setModel, which gives the view a new selection model of its own and would
        // undo the sharing.
        list_->setSelectionModel(view_->selectionModel());
        list_->setSelectionMode(view_->selectionMode());
        list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list_->setItemDelegate(new LabelDelegate(w.hwnd, false, list_));
        list_->setMovement(QListView::Static);
        list_->setResizeMode(QListView::Adjust);
        list_->setWrapping(true);
        list_->setUniformItemSizes(true);
        InstallInputForwarding(list_->viewport(), w.hwnd);
        InstallInputForwarding(list_, w.hwnd);
        stack_->addWidget(view_);
        stack_->addWidget(list_);
        // Comes last because it works on both views and needs them to be pages of the stack.
        ApplyMode(w.style);
        return box_;
    }

    void StyleChanged(Window& w) override { ApplyMode(w.style); }

    // Recomputes everything that depends on the mode. It runs at creation, on a style change and
    // after an image list is set, so it must stay repeatable.
    void ApplyMode(DWORD style)
    {
        mode_ = style & LVS_TYPEMASK;
        // The header shows in report mode alone, and even there the style can turn it off.
        view_->setHeaderHidden((style & LVS_NOCOLUMNHEADER) || mode_ != LVS_REPORT);
        if (mode_ == LVS_REPORT) {
            stack_->setCurrentWidget(view_);
            return;
        }
        bool icons = mode_ == LVS_ICON;
        QSize size = ImageListSize(icons ? normal_ : small_);
        // Without a usable image size, icon mode falls back to 32 by 32 and the two small modes to
        // 16 by 16.
        if (size.isEmpty())
            size = icons ? QSize(32, 32) : QSize(16, 16);
        list_->setViewMode(icons ? QListView::IconMode : QListView::ListMode);
        // Icon and small-icon views fill rows, the list view fills columns.
        list_->setFlow(mode_ == LVS_LIST ? QListView::TopToBottom : QListView::LeftToRight);
        list_->setIconSize(size);
        list_->setSpacing(icons ? 6 : 1);
        list_->setWordWrap(icons);
        list_->setMovement(QListView::Static);
        list_->setWrapping(true);
        stack_->setCurrentWidget(list_);
    }

    // Hit tests and scrolling must go to the view on screen. Rows mean the same in both, as they
    // share the model.
    QAbstractItemView* Shown() const { return mode_ == LVS_REPORT ? static_cast<QAbstractItemView*>(view_) : list_; }

    // One icon holds the image of both lists; each view draws the size it shows.
    void SetIcon(QTreeWidgetItem* it)
    {
        QVariant v = it->data(0, kImageRole);
        // No image index was ever stored, so an icon left from before is removed.
        if (!v.isValid()) {
            it->setIcon(0, QIcon());
            return;
        }
        int index = v.toInt();
        QIcon icon = ImageListIcon(small_, index);
        QIcon large = ImageListIcon(normal_, index);
        // Adds the large pixmaps to the small icon as further sizes. With 16 and 32 pixel images,
        // Qt picks the 16 one for report rows and the 32 one for icon mode.
        for (const QSize& s : large.availableSizes())
            icon.addPixmap(large.pixmap(s));
        it->setIcon(0, icon);
    }

    int Count() const { return view_->topLevelItemCount(); }
    // Returns null for a row out of range, including -1; the message handlers rely on this as
    // their index check.
    QTreeWidgetItem* Item(int i) const { return i >= 0 && i < Count() ? view_->topLevelItem(i) : nullptr; }

    // Works the state out from the Qt item on every call, so there is no stored copy that could go
    // stale. A missing row has state 0.
    UINT StateOf(int i) const
    {
        QTreeWidgetItem* it = Item(i);
        if (!it)
            return 0;
        UINT s = 0;
        if (it->isSelected())
            s |= LVIS_SELECTED;
        // The system's focused item corresponds to Qt's current item, which need not be selected.
        if (view_->currentItem() == it)
            s |= LVIS_FOCUSED;
        if (it->data(0, kDropRole).toBool())
            s |= LVIS_DROPHILITED;
        // A check box is told as a state image number in bits 12 and up: 1 for unchecked gives
        // 0x1000, 2 for checked gives 0x2000. Rows that are not checkable report no state image.
        if (it->flags() & Qt::ItemIsUserCheckable)
            s |= INDEXTOSTATEIMAGEMASK(it->checkState(0) == Qt::Checked ? 2u : 1u);
        return s;
    }

    // Every state change, by the user or by message, is told as LVN_ITEMCHANGED.
    void SyncStates()
    {
        auto cw = Find(hwnd_);
        int n = Count();
        // Brings the record to one entry per row; entries added here start as state 0.
        known_.resize(static_cast<size_t>(n), 0);
        for (int i = 0; i < n; ++i) {
            UINT now = StateOf(i);
            if (now != known_[i]) {
                UINT old = known_[i];
                // Recorded before the parent is told, so a handler that changes states and starts
                // another scan does not get this same change again.
                known_[i] = now;
                // While quiet_ is set the new state is still recorded, so the change is absorbed
                // and not reported later.
                if (cw && !quiet_) {
                    NMLISTVIEW nm{};
                    nm.iItem = i;
                    nm.uNewState = now;
                    // Both full states are sent, so the parent can compare them: a row that
                    // becomes selected from nothing reports old 0 and new LVIS_SELECTED.
                    nm.uOldState = old;
                    nm.uChanged = LVIF_STATE;
                    nm.lParam = static_cast<LPARAM>(Item(i)->data(0, kDataRole).toLongLong());
                    NotifyParent(*cw, &nm.hdr, LVN_ITEMCHANGED);
                }
            }
        }
    }

    // The mask says which bits to touch and the state gives their values; state 0 with mask
    // LVIS_SELECTED deselects the row. Callers run SyncStates or update known_ afterwards, because
    // not every change here raises a Qt signal that the control listens to.
    void SetState(int i, UINT state, UINT mask)
    {
        QTreeWidgetItem* it = Item(i);
        if (!it)
            return;
        if (mask & LVIS_SELECTED)
            it->setSelected(state & LVIS_SELECTED);
        // NoUpdate moves the focus without touching the selection, which has its own bit.
        if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
            view_->setCurrentItem(it, 0, QItemSelectionModel::NoUpdate);
        if (mask & LVIS_DROPHILITED) {
            it->setData(0, kDropRole, (state & LVIS_DROPHILITED) != 0);
            // An empty brush gives the cell back its normal background.
            it->setBackground(0, (state & LVIS_DROPHILITED) ? view_->palette().highlight() : QBrush());
        }
        if ((mask & LVIS_STATEIMAGEMASK) && (state & LVIS_STATEIMAGEMASK)) {
            // The row must be checkable first, since StateOf reports a check state for checkable
            // rows only.
            it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
            // Shifting by 12 turns the bits back into the image number: 0x2000 becomes 2 and
            // checks the box, 0x1000 becomes 1 and clears it.
            it->setCheckState(0, ((state & LVIS_STATEIMAGEMASK) >> 12) == 2 ? Qt::Checked : Qt::Unchecked);
        }
    }

    // Sub-items take their column's alignment; the first column stays left-aligned.
    void AlignAsColumn(QTreeWidgetItem* it, int col)
    {
        // Takes just the horizontal part of the header's alignment and adds vertical centring, so
        // the two vertical settings cannot mix.
        if (col > 0)
            it->setTextAlignment(col,
                                 Qt::Alignment(view_->headerItem()->textAlignment(col) & Qt::AlignHorizontal_Mask) |
                                     Qt::AlignVCenter);
    }

    // Writes the fields named in the mask and leaves the others as they are. Text goes to any
    // column, while lParam and image belong to the whole row and are taken with sub-item 0. State
    // is left to the callers, which pass it to SetState.
    void ApplyItem(QTreeWidgetItem* it, const LVITEMW& item)
    {
        int col = item.iSubItem;
        if (item.mask & LVIF_TEXT) {
            // Text for a column that does not exist yet widens the view: sub-item 3 in a
            // two-column view makes four. columns_ is not raised, as it counts inserted columns.
            if (col >= view_->columnCount())
                view_->setColumnCount(col + 1);
            // The pointer value -1 is the marker for text supplied by callback and must not be
            // read as a string; the cell is stored empty.
            it->setText(col, item.pszText == reinterpret_cast<LPWSTR>(-1) ? QString() : FromW(item.pszText));
            AlignAsColumn(it, col);
        }
        if (col == 0 && (item.mask & LVIF_PARAM))
            it->setData(0, kDataRole, QVariant::fromValue<qlonglong>(item.lParam));
        if (col == 0 && (item.mask & LVIF_IMAGE)) {
            it->setData(0, kImageRole, item.iImage);
            SetIcon(it);
        }
    }

    // Searches the rows after start, so -1 begins at row 0. A row must meet both conditions when
    // both flags are given, and with neither flag the next row is returned. With rows 1 and 4
    // selected, start 2 finds 4, and start 4 gives -1.
    int NextItem(int start, UINT flags) const
    {
        for (int i = start + 1; i < Count(); ++i) {
            UINT s = StateOf(i);
            if (((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED)) || ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED)))
                continue;
            return i;
        }
        return -1;
    }

    // Returns true when the message is answered and r holds its result; false leaves further
    // handling to the caller.
    bool Proc(Window& w, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        // Row and column numbers are signed inside wp, and -1 is meaningful to some messages.
        int idx = static_cast<int>(static_cast<INT_PTR>(wp));
        switch (msg) {
        case LVM_INSERTCOLUMNW: {
            auto* c = reinterpret_cast<LVCOLUMNW*>(lp);
            if (!c || idx < 0) {
                r = -1;
                return true;
            }
            // An index past the end appends: asking for 5 with two columns inserts at 2, and that
            // real position is returned.
            int at = std::min(idx, columns_);
            ++columns_;
            // The view can already be wider than columns_ because of text set early; taking the
            // larger count keeps those columns.
            view_->setColumnCount(std::max(columns_, view_->columnCount()));
            QTreeWidgetItem* h = view_->headerItem();
            // Runs from the right so that no title is overwritten before it is moved. Inserting at
            // 0 before A and B copies B to 2, then A to 1, and frees 0.
            for (int k = columns_ - 1; k > at; --k)
                h->setText(k, h->text(k - 1));
            h->setText(at, (c->mask & LVCF_TEXT) ? FromW(c->pszText) : QString());
            // The low two bits of fmt hold the justification; the rest are other format flags and
            // are masked off.
            if (c->mask & LVCF_FMT)
                h->setTextAlignment(at, (c->fmt & 3) == LVCFMT_RIGHT    ? Qt::AlignRight
                                        : (c->fmt & 3) == LVCFMT_CENTER ? Qt::AlignHCenter
                                                                        : Qt::AlignLeft);
            if (c->mask & LVCF_WIDTH)
                view_->setColumnWidth(at, c->cx);
            r = at;
            return true;
        }
        case LVM_DELETECOLUMN:
            if (idx < 0 || idx >= columns_) {
                r = FALSE;
                return true;
            }
            view_->headerItem()->setText(idx, QString());
            --columns_;
            r = TRUE;
            return true;
        case LVM_SETCOLUMNWIDTH:
            view_->setColumnWidth(idx, static_cast<short>(LOWORD(lp)));
            r = TRUE;
            return true;
        case LVM_GETCOLUMNWIDTH: r = idx >= 0 && idx < columns_ ? view_->columnWidth(idx) : 0; return true;
        case LVM_INSERTITEMW: {
            auto* item = reinterpret_cast<LVITEMW*>(lp);
            // A row is created through its first column; the other cells are filled by later set
            // messages.
            if (!item || item->iSubItem != 0) {
                r = -1;
                return true;
            }
            // Positions are limited to the existing range, so a very large iItem appends. The
            // caller learns the true row from the result.
            int at = std::clamp(item->iItem, 0, Count());
            auto* it = new QTreeWidgetItem();
            // New Qt items are checkable by default. The flag is taken off here, or StateOf would
            // report a state image for rows without a check box.
            it->setFlags((it->flags() | ((w.style & LVS_EDITLABELS) ? Qt::ItemIsEditable : Qt::NoItemFlags)) &
                         ~Qt::ItemIsUserCheckable);
            it->setData(0, kDataRole, QVariant::fromValue<qlonglong>(0));
            if (extended_ & LVS_EX_CHECKBOXES) {
                it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
                it->setCheckState(0, Qt::Unchecked);
            }
            // Keeps the insertion and the starting state from being told as changes by the scans
            // that Qt's signals set off.
            quiet_ = true;
            view_->insertTopLevelItem(at, it);
            ApplyItem(it, *item);
            // known_ is indexed by row, so it must shift together with the rows. This comes before
            // SetState, whose signals can start a scan that would otherwise compare the later rows
            // with their neighbours' old states.
            known_.insert(known_.begin() + at, 0);
            if (item->mask & LVIF_STATE)
                SetState(at, item->state, item->stateMask);
            quiet_ = false;
            // Takes the starting state as already known; without this the next scan would report
            // it as a change.
            known_[at] = StateOf(at);
            r = at;
            return true;
        }
        case LVM_SETITEMW:
        case LVM_GETITEMW: {
            auto* item = reinterpret_cast<LVITEMW*>(lp);
            QTreeWidgetItem* it = item ? Item(item->iItem) : nullptr;
            if (!it) {
                r = FALSE;
                return true;
            }
            if (msg == LVM_SETITEMW) {
                ApplyItem(it, *item);
                if (item->mask & LVIF_STATE) {
                    SetState(item->iItem, item->state, item->stateMask);
                    // Drop highlight and check changes do not raise the signals connected in
                    // Create, so an explicit scan is needed to report them.
                    SyncStates();
                }
            } else {
                if (item->mask & LVIF_TEXT)
                    CopyOut(it->text(item->iSubItem), item->pszText, item->cchTextMax);
                if (item->mask & LVIF_PARAM)
                    item->lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
                // A row that never had an image reports -1.
                if (item->mask & LVIF_IMAGE)
                    item->iImage = it->data(0, kImageRole).isValid() ? it->data(0, kImageRole).toInt() : -1;
                // Only the bits asked for in stateMask are returned.
                if (item->mask & LVIF_STATE)
                    item->state = StateOf(item->iItem) & item->stateMask;
            }
            r = TRUE;
            return true;
        }
        case LVM_SETITEMTEXTW:
        case LVM_GETITEMTEXTW: {
            auto* item = reinterpret_cast<LVITEMW*>(lp);
            QTreeWidgetItem* it = Item(idx);
            if (!it || !item) {
                r = msg == LVM_SETITEMTEXTW ? FALSE : 0;
                return true;
            }
            if (msg == LVM_SETITEMTEXTW) {
                if (item->iSubItem >= view_->columnCount())
                    view_->setColumnCount(item->iSubItem + 1);
                it->setText(item->iSubItem, FromW(item->pszText));
                AlignAsColumn(it, item->iSubItem);
                r = TRUE;
            } else {
                r = CopyOut(it->text(item->iSubItem), item->pszText, item->cchTextMax);
            }
            return true;
        }
        case LVM_SETITEMSTATE: {
            auto* item = reinterpret_cast<LVITEMW*>(lp);
            if (!item) {
                r = FALSE;
                return true;
            }
            // Index -1 applies the change to all rows, followed by a single scan that reports each
            // row that differs.
            if (idx == -1)
                for (int i = 0; i < Count(); ++i)
                    SetState(i, item->state, item->stateMask);
            else if (!Item(idx)) {
                r = FALSE;
                return true;
            } else
                SetState(idx, item->state, item->stateMask);
            SyncStates();
            r = TRUE;
            return true;
        }
        case LVM_GETITEMSTATE: r = StateOf(idx) & static_cast<UINT>(lp); return true;
        case LVM_GETITEMCOUNT: r = Count(); return true;
        case LVM_GETSELECTEDCOUNT: r = view_->selectedItems().size(); return true;
        case LVM_GETNEXTITEM: r = NextItem(idx, static_cast<UINT>(lp) & 0xFF); return true;
        // The mark is not tied to an item, so it can lie past the end once rows are gone; it then
        // reads as -1.
        case LVM_GETSELECTIONMARK: r = mark_ < Count() ? mark_ : -1; return true;
        case LVM_SETSELECTIONMARK:
            r = mark_;
            mark_ = static_cast<int>(lp);
            return true;
        case LVM_DELETEITEM: {
            QTreeWidgetItem* it = Item(idx);
            if (!it) {
                r = FALSE;
                return true;
            }
            NMLISTVIEW nm{};
            nm.iItem = idx;
            nm.lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
            // Sent while the row still exists, with its lParam, so the parent can look at the item
            // or release what it attached.
            NotifyParent(w, &nm.hdr, LVN_DELETEITEM);
            // Until both the row and its known_ entry are gone the two are out of step, so nothing
            // is reported in between.
            quiet_ = true;
            // Taking the item out of the view passes ownership to the caller, so it has to be
            // deleted here.
            delete view_->takeTopLevelItem(idx);
            known_.erase(known_.begin() + idx);
            quiet_ = false;
            SyncStates();
            r = TRUE;
            return true;
        }
        case LVM_DELETEALLITEMS:
            // Goes through the single deletion so that the parent gets LVN_DELETEITEM for each
            // row. Deleting from the end keeps the indexes of the remaining rows unchanged.
            while (Count() > 0) {
                LRESULT ignored;
                Proc(w, LVM_DELETEITEM, static_cast<WPARAM>(Count() - 1), 0, ignored);
            }
            r = TRUE;
            return true;
        case LVM_ENSUREVISIBLE:
            if (Item(idx))
                Shown()->scrollTo(view_->model()->index(idx, 0));
            r = Item(idx) ? TRUE : FALSE;
            return true;
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            // A mask of 0 means all bits are replaced. With 0x1 set, mask 0x4 and value 0x4 give
            // 0x5, while mask 0 and value 0x4 give 0x4.
            DWORD mask = wp ? static_cast<DWORD>(wp) : 0xFFFFFFFFu;
            r = extended_;
            extended_ = (extended_ & ~mask) | (static_cast<DWORD>(lp) & mask);
            // Grid lines are drawn by a style sheet on the report view; an empty sheet removes
            // them.
            view_->setStyleSheet((extended_ & LVS_EX_GRIDLINES)
                                     ? QStringLiteral("QTreeView::item { border: 1px solid #d0d0d0; }")
                                     : QString());
            return true;
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE: r = extended_; return true;
        case LVM_SETIMAGELIST:
        case LVM_GETIMAGELIST: {
            // An unknown list kind leaves slot null, so nothing is stored and the result is 0.
            HIMAGELIST* slot = wp == LVSIL_NORMAL  ? &normal_
                               : wp == LVSIL_SMALL ? &small_
                               : wp == LVSIL_STATE ? &state_
                                                   : nullptr;
            // Read before the slot is overwritten, so setting a list returns the previous one. The
            // control just holds these handles and does not destroy them.
            r = slot ? reinterpret_cast<LRESULT>(*slot) : 0;
            if (msg == LVM_SETIMAGELIST && slot) {
                *slot = reinterpret_cast<HIMAGELIST>(lp);
                // Icons are built from the lists at the moment they are set, so a new list means
                // rebuilding them for all rows.
                for (int i = 0; i < Count(); ++i)
                    SetIcon(Item(i));
                // The icon size of the shown mode may depend on the list that was just replaced.
                ApplyMode(w.style);
            }
            return true;
        }
        case LVM_EDITLABELW: {
            QTreeWidgetItem* it = Item(idx);
            if (!it || !(w.style & LVS_EDITLABELS)) {
                r = 0;
                return true;
            }
            NMLVDISPINFOW nm{};
            nm.item.iItem = idx;
            nm.item.lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
            // A nonzero answer from the parent forbids the edit before any editor opens.
            if (NotifyParent(w, &nm.hdr, LVN_BEGINLABELEDITW) != 0) {
                r = 0;
                return true;
            }
            // The editor must open in the view on screen, though both would edit the same cell.
            if (mode_ == LVS_REPORT)
                view_->editItem(it, 0);
            else
                list_->edit(view_->model()->index(idx, 0));
            r = reinterpret_cast<LRESULT>(hwnd_);
            return true;
        }
        case WM_KEYDOWN: {
            NMLVKEYDOWN nm{};
            nm.wVKey = static_cast<WORD>(wp);
            NotifyParent(w, &nm.hdr, LVN_KEYDOWN);
            // The parent is told, but the key still goes on to normal handling such as moving the
            // selection.
            return false;
        }
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONUP: {
            QPoint p(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            // The coordinates are relative to the shown view, so the row is looked up there. A
            // click on empty space gives an invalid index, reported as row -1.
            QModelIndex at = Shown()->indexAt(p);
            NMITEMACTIVATE nm{};
            nm.iItem = at.isValid() ? at.row() : -1;
            // Columns exist in report mode only; in the other modes a hit counts as sub-item 0.
            nm.iSubItem = at.isValid() && mode_ == LVS_REPORT ? view_->columnAt(p.x()) : 0;
            nm.ptAction = {p.x(), p.y()};
            // A left click on a row moves the selection mark; the right button and clicks on empty
            // space leave it.
            if (msg == WM_LBUTTONUP && nm.iItem >= 0)
                mark_ = nm.iItem;
            NotifyParent(w, &nm.hdr, msg == WM_LBUTTONUP ? NM_CLICK : msg == WM_RBUTTONUP ? NM_RCLICK : NM_DBLCLK);
            return false;
        }
        default: return false;
        }
    }

    // Offers the edited text to the parent and returns true for a nonzero answer. A vanished
    // window counts as a refusal.
    bool EndEdit(const QModelIndex& index, const QString& text)
    {
        auto cw = Find(hwnd_);
        if (!cw)
            return false;
        std::u16string u = text.toStdU16String();
        NMLVDISPINFOW nm{};
        nm.item.mask = LVIF_TEXT;
        nm.item.iItem = index.row();
        // Points into the local string, so the text is valid for the parent during the
        // notification only.
        nm.item.pszText = u.data();
        // Counts the terminator too: "abc" gives 4.
        nm.item.cchTextMax = static_cast<int>(u.size()) + 1;
        return NotifyParent(*cw, &nm.hdr, LVN_ENDLABELEDITW) != 0;
    }

private:
    HWND hwnd_ = nullptr;
    QWidget* box_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QTreeWidget* view_ = nullptr;
    QListView* list_ = nullptr;
    // The LVS_ type bits of the current style; it decides which view Shown returns.
    DWORD mode_ = LVS_REPORT;
    // Counts columns made by LVM_INSERTCOLUMNW. The view's own count can be higher, because text
    // for a further sub-item widens it.
    int columns_ = 0;
    DWORD extended_ = 0;
    int mark_ = -1;
    HIMAGELIST normal_ = nullptr;
    HIMAGELIST small_ = nullptr;
    HIMAGELIST state_ = nullptr;
    // The last recorded state of each row, in row order. Insertions and deletions must change it
    // at the same index as the view.
    std::vector<UINT> known_;
    // While set, SyncStates records states without notifying the parent.
    bool quiet_ = false;
};

// ---------------------------------------------------------------- tree view

class TreeView : public Control {
public:
    // Builds a one-column tree without a header and connects Qt's signals to the notifications.
    QWidget* Create(Window& w, QWidget* parent) override
    {
        hwnd_ = w.hwnd;
        view_ = new QTreeWidget(parent);
        view_->setHeaderHidden(true);
        view_->setColumnCount(1);
        view_->setRootIsDecorated((w.style & TVS_LINESATROOT) != 0);
        view_->setSelectionMode(QAbstractItemView::SingleSelection);
        view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view_->setItemDelegate(new LabelDelegate(w.hwnd, true, view_));
        // Read from the style once; insertion, state reporting and hit tests all follow this
        // value.
        checkboxes_ = (w.style & TVS_CHECKBOXES) != 0;
        QObject::connect(view_, &QTreeWidget::currentItemChanged,
                         [this](QTreeWidgetItem* now, QTreeWidgetItem* before) {
                             // Changes that Qt makes outside a quiet_ section are reported as made
                             // by mouse. TVM_SELECTITEM mutes this path and reports on its own
                             // with TVC_UNKNOWN.
                             if (!quiet_)
                                 SelChanged(before, now, TVC_BYMOUSE);
                         });
        QObject::connect(view_, &QTreeWidget::itemExpanded, [this](QTreeWidgetItem* it) { Expanded(it, TVE_EXPAND); });
        QObject::connect(view_, &QTreeWidget::itemCollapsed,
                         [this](QTreeWidgetItem* it) { Expanded(it, TVE_COLLAPSE); });
        InstallInputForwarding(view_->viewport(), w.hwnd);
        InstallInputForwarding(view_, w.hwnd);
        return view_;
    }

    // A handle is a number stored on the item, not its address; a null item gives a null handle.
    HTREEITEM HandleOf(QTreeWidgetItem* it) const
    {
        return it ? reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(it->data(0, kHandleRole).toULongLong()))
                  : nullptr;
    }

    // Looks the handle up and never casts it to a pointer, so the handle of a deleted item gives
    // null and not a dangling pointer.
    QTreeWidgetItem* ItemOf(HTREEITEM h) const
    {
        auto it = items_.find(reinterpret_cast<uintptr_t>(h));
        return it == items_.end() ? nullptr : it->second;
    }

    // Fills in handle, lParam and state but not the mask, which the caller sets. The item must not
    // be null.
    void FillItem(QTreeWidgetItem* it, TVITEMW& out) const
    {
        out.hItem = HandleOf(it);
        out.lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
        out.state = StateOf(it);
    }

    UINT StateOf(QTreeWidgetItem* it) const
    {
        UINT s = 0;
        // Either sign counts as selected, because Qt keeps the current item and the selection
        // apart while this tree has one caret.
        if (it->isSelected() || view_->currentItem() == it)
            s |= TVIS_SELECTED;
        if (it->isExpanded())
            s |= TVIS_EXPANDED;
        if (it->data(0, kDropRole).toBool())
            s |= TVIS_DROPHILITED;
        if (it->font(0).bold())
            s |= TVIS_BOLD;
        // Uses the same numbering as the list view, 1 for unchecked and 2 for checked, in every
        // item of a tree with check boxes.
        if (checkboxes_)
            s |= INDEXTOSTATEIMAGEMASK(it->checkState(0) == Qt::Checked ? 2u : 1u);
        return s;
    }

    void SelChanged(QTreeWidgetItem* before, QTreeWidgetItem* now, UINT action)
    {
        auto cw = Find(hwnd_);
        if (!cw)
            return;
        NMTREEVIEWW nm{};
        nm.action = action;
        // An item no longer registered in items_ is left out, so itemOld stays zeroed apart from
        // its mask.
        if (before && items_.count(reinterpret_cast<uintptr_t>(HandleOf(before))))
            FillItem(before, nm.itemOld);
        if (now)
            FillItem(now, nm.itemNew);
        nm.itemOld.mask = nm.itemNew.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
        NotifyParent(*cw, &nm.hdr, TVN_SELCHANGEDW);
    }

    void Expanded(QTreeWidgetItem* it, UINT action)
    {
        auto cw = Find(hwnd_);
        // Expansion caused by a message runs under quiet_ and stops here, so the parent hears
        // about the others only.
        if (!cw || quiet_)
            return;
        NMTREEVIEWW nm{};
        nm.action = action;
        FillItem(it, nm.itemNew);
        NotifyParent(*cw, &nm.hdr, TVN_ITEMEXPANDEDW);
    }

    // Writes the fields named in the mask. It serves new items and TVM_SETITEMW alike, so at
    // insertion the item is not yet in the view.
    void Apply(QTreeWidgetItem* it, const TVITEMW& item)
    {
        // The callback marker -1 is not a string; the item keeps the text it has.
        if ((item.mask & TVIF_TEXT) && item.pszText != reinterpret_cast<LPWSTR>(-1))
            it->setText(0, FromW(item.pszText));
        if (item.mask & TVIF_PARAM)
            it->setData(0, kDataRole, QVariant::fromValue<qlonglong>(item.lParam));
        if (item.mask & TVIF_IMAGE) {
            it->setData(0, kImageRole, item.iImage);
            it->setIcon(0, ImageListIcon(images_, item.iImage));
        }
        // A nonzero count shows the expander even when there are no children yet, so a parent can
        // add them later; zero shows it once real children exist.
        if (item.mask & TVIF_CHILDREN)
            it->setChildIndicatorPolicy(item.cChildren ? QTreeWidgetItem::ShowIndicator
                                                       : QTreeWidgetItem::DontShowIndicatorWhenChildless);
        if (item.mask & TVIF_STATE) {
            UINT m = item.stateMask;
            if (m & TVIS_BOLD) {
                // Changes a copy of the item's font, so the other font settings stay.
                QFont f = it->font(0);
                f.setBold(item.state & TVIS_BOLD);
                it->setFont(0, f);
            }
            if (m & TVIS_DROPHILITED) {
                it->setData(0, kDropRole, (item.state & TVIS_DROPHILITED) != 0);
                it->setBackground(0, (item.state & TVIS_DROPHILITED) ? view_->palette().highlight() : QBrush());
            }
            if (m & TVIS_EXPANDED) {
                quiet_ = true;
                it->setExpanded(item.state & TVIS_EXPANDED);
                quiet_ = false;
            }
            if ((m & TVIS_STATEIMAGEMASK) && checkboxes_)
                it->setCheckState(0, ((item.state & TVIS_STATEIMAGEMASK) >> 12) == 2 ? Qt::Checked : Qt::Unchecked);
        }
    }

    // Removes the handles of an item and all its descendants. It must run before the item is
    // deleted: Qt deletes the children with it, and items_ would keep pointers to freed items.
    void Forget(QTreeWidgetItem* it)
    {
        for (int i = 0; i < it->childCount(); ++i)
            Forget(it->child(i));
        items_.erase(reinterpret_cast<uintptr_t>(HandleOf(it)));
    }

    // A top-level item has no parent item, so its siblings are found through the view. After the
    // last sibling the result is null.
    QTreeWidgetItem* Next(QTreeWidgetItem* it) const
    {
        QTreeWidgetItem* p = it->parent();
        int i = p ? p->indexOfChild(it) : view_->indexOfTopLevelItem(it);
        return p ? (i + 1 < p->childCount() ? p->child(i + 1) : nullptr) : view_->topLevelItem(i + 1);
    }

    QTreeWidgetItem* Previous(QTreeWidgetItem* it) const
    {
        QTreeWidgetItem* p = it->parent();
        int i = p ? p->indexOfChild(it) : view_->indexOfTopLevelItem(it);
        // Index 0 has nothing before it, and the test comes first so that no negative index is
        // used.
        return i <= 0 ? nullptr : p ? p->child(i - 1) : view_->topLevelItem(i - 1);
    }

    bool Proc(Window& w, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override
    {
        switch (msg) {
        case TVM_INSERTITEMW: {
            auto* ins = reinterpret_cast<TVINSERTSTRUCTW*>(lp);
            if (!ins) {
                r = 0;
                return true;
            }
            QTreeWidgetItem* parent = nullptr;
            // A null handle or TVI_ROOT means top level; any other parent must be known, or the
            // insertion fails with 0.
            if (ins->hParent && ins->hParent != TVI_ROOT && !(parent = ItemOf(ins->hParent))) {
                r = 0;
                return true;
            }
            auto* it = new QTreeWidgetItem();
            // Numbers only count upward, so a handle is not given out again after its item is
            // deleted. They start above zero, which stands for no item.
            uintptr_t id = nextHandle_++;
            it->setData(0, kHandleRole, QVariant::fromValue<qulonglong>(id));
            it->setData(0, kDataRole, QVariant::fromValue<qlonglong>(0));
            if (w.style & TVS_EDITLABELS)
                it->setFlags(it->flags() | Qt::ItemIsEditable);
            if (checkboxes_) {
                it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
                it->setCheckState(0, Qt::Unchecked);
            }
            // Applied before the position is chosen, because TVI_SORT compares the new item's
            // text.
            Apply(it, ins->item);
            int count = parent ? parent->childCount() : view_->topLevelItemCount();
            // The end is the default. It also serves when the item to insert after is unknown or
            // has a different parent.
            int at = count;
            if (ins->hInsertAfter == TVI_FIRST)
                at = 0;
            else if (ins->hInsertAfter == TVI_SORT) {
                at = 0;
                // Walks past all siblings that sort before or equal, ignoring case, so equal texts
                // keep their order of insertion. With Apple and Pear present, "fig" goes to index
                // 1. This relies on the siblings being sorted already.
                while (at < count && QString::compare((parent ? parent->child(at) : view_->topLevelItem(at))->text(0),
                                                      it->text(0), Qt::CaseInsensitive) <= 0)
                    ++at;
            } else if (QTreeWidgetItem* after = ItemOf(ins->hInsertAfter); after && after->parent() == parent)
                at = (parent ? parent->indexOfChild(after) : view_->indexOfTopLevelItem(after)) + 1;
            // Keeps a change of current item caused by the insertion from being told as a mouse
            // selection.
            quiet_ = true;
            if (parent)
                parent->insertChild(at, it);
            else
                view_->insertTopLevelItem(at, it);
            quiet_ = false;
            items_[id] = it;
            r = static_cast<LRESULT>(id);
            return true;
        }
        case TVM_DELETEITEM: {
            HTREEITEM h = reinterpret_cast<HTREEITEM>(lp);
            // Stays set for the whole deletion, so each way out of this case has to clear it
            // again.
            quiet_ = true;
            if (h == TVI_ROOT || h == nullptr) {
                // Emptied together with the view, since clear deletes the items these pointers
                // refer to.
                items_.clear();
                view_->clear();
                quiet_ = false;
                r = TRUE;
                return true;
            }
            QTreeWidgetItem* it = ItemOf(h);
            if (!it) {
                quiet_ = false;
                r = FALSE;
                return true;
            }
            Forget(it);
            // Deleting a tree item also takes it out of its parent or view and deletes its
            // children.
            delete it;
            quiet_ = false;
            r = TRUE;
            return true;
        }
        case TVM_EXPAND: {
            QTreeWidgetItem* it = ItemOf(reinterpret_cast<HTREEITEM>(lp));
            if (!it) {
                r = FALSE;
                return true;
            }
            UINT code = static_cast<UINT>(wp) & 3;
            quiet_ = true;
            // Codes other than expand and collapse toggle the item.
            it->setExpanded(code == TVE_EXPAND ? true : code == TVE_COLLAPSE ? false : !it->isExpanded());
            quiet_ = false;
            r = TRUE;
            return true;
        }
        // items_ holds items of all levels, so nested ones are counted too.
        case TVM_GETCOUNT: r = static_cast<LRESULT>(items_.size()); return true;
        case TVM_SETIMAGELIST:
            r = reinterpret_cast<LRESULT>(images_);
            images_ = reinterpret_cast<HIMAGELIST>(lp);
            return true;
        case TVM_GETNEXTITEM: {
            QTreeWidgetItem* it = ItemOf(reinterpret_cast<HTREEITEM>(lp));
            QTreeWidgetItem* out = nullptr;
            switch (wp) {
            case TVGN_ROOT: out = view_->topLevelItem(0); break;
            case TVGN_CARET: out = view_->currentItem(); break;
            case TVGN_DROPHILITE:
                // Nothing remembers the highlighted item, so the flag is searched for through all
                // items.
                for (auto& [id, item] : items_)
                    if (item->data(0, kDropRole).toBool())
                        out = item;
                break;
            case TVGN_FIRSTVISIBLE: out = view_->itemAt(0, 0); break;
            case TVGN_NEXT: out = it ? Next(it) : nullptr; break;
            case TVGN_PREVIOUS: out = it ? Previous(it) : nullptr; break;
            case TVGN_PARENT: out = it ? it->parent() : nullptr; break;
            case TVGN_CHILD:
                // For a null handle or TVI_ROOT the first child is the first top-level item; an
                // unknown handle gives null.
                out = it                                                         ? it->child(0)
                      : (lp == 0 || reinterpret_cast<HTREEITEM>(lp) == TVI_ROOT) ? view_->topLevelItem(0)
                                                                                 : nullptr;
                break;
            default: break;
            }
            r = reinterpret_cast<LRESULT>(HandleOf(out));
            return true;
        }
        case TVM_SELECTITEM: {
            HTREEITEM h = reinterpret_cast<HTREEITEM>(lp);
            QTreeWidgetItem* it = ItemOf(h);
            // A null handle is valid and clears the caret or the highlight; a handle that is not
            // null but unknown is an error.
            if (h && !it) {
                r = FALSE;
                return true;
            }
            if (wp == TVGN_DROPHILITE) {
                for (auto& [id, item] : items_) {
                    // At most one item keeps the highlight afterwards. With a null handle none
                    // matches, so it is removed everywhere.
                    bool on = item == it;
                    item->setData(0, kDropRole, on);
                    item->setBackground(0, on ? view_->palette().highlight() : QBrush());
                }
            } else {
                QTreeWidgetItem* before = view_->currentItem();
                // Mutes Qt's signal so that the change is reported once, below, with the right
                // cause and only if the item really differs.
                quiet_ = true;
                view_->setCurrentItem(it);
                if (it)
                    it->setSelected(true);
                quiet_ = false;
                if (before != it)
                    SelChanged(before, it, TVC_UNKNOWN);
            }
            r = TRUE;
            return true;
        }
        case TVM_GETITEMW:
        case TVM_SETITEMW: {
            auto* item = reinterpret_cast<TVITEMW*>(lp);
            QTreeWidgetItem* it = item ? ItemOf(item->hItem) : nullptr;
            if (!it) {
                r = FALSE;
                return true;
            }
            if (msg == TVM_SETITEMW) {
                Apply(it, *item);
            } else {
                if (item->mask & TVIF_TEXT)
                    CopyOut(it->text(0), item->pszText, item->cchTextMax);
                if (item->mask & TVIF_PARAM)
                    item->lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
                // A zero stateMask is taken as a request for all bits.
                if (item->mask & TVIF_STATE)
                    item->state = StateOf(it) & (item->stateMask ? item->stateMask : 0xFFFFFFFFu);
                if (item->mask & TVIF_CHILDREN)
                    item->cChildren = it->childCount() > 0 ? 1 : 0;
                if (item->mask & TVIF_IMAGE)
                    item->iImage = it->data(0, kImageRole).toInt();
            }
            r = TRUE;
            return true;
        }
        case TVM_GETITEMSTATE: {
            QTreeWidgetItem* it = ItemOf(reinterpret_cast<HTREEITEM>(wp));
            r = it ? (StateOf(it) & static_cast<UINT>(lp)) : 0;
            return true;
        }
        case TVM_HITTEST: {
            auto* ht = reinterpret_cast<TVHITTESTINFO*>(lp);
            if (!ht) {
                r = 0;
                return true;
            }
            QTreeWidgetItem* it = view_->itemAt(ht->pt.x, ht->pt.y);
            ht->hItem = HandleOf(it);
            ht->flags = it ? TVHT_ONITEMLABEL : TVHT_NOWHERE;
            // In a tree with check boxes, the first 20 pixels of the item count as the box. With
            // the item's left edge at 40, x 45 hits the state icon and x 60 the label.
            if (it && checkboxes_) {
                QRect rc = view_->visualItemRect(it);
                if (ht->pt.x < rc.left() + 20)
                    ht->flags = TVHT_ONITEMSTATEICON;
            }
            r = reinterpret_cast<LRESULT>(ht->hItem);
            return true;
        }
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONUP: {
            // Carries no item, unlike the list view's click; the parent can find it with
            // TVM_HITTEST.
            NMHDR nm{};
            NotifyParent(w, &nm, msg == WM_LBUTTONUP ? NM_CLICK : msg == WM_RBUTTONUP ? NM_RCLICK : NM_DBLCLK);
            return false;
        }
        default: return false;
        }
    }

    // Works like the list view's EndEdit, but identifies the item by handle and lParam, since a
    // row number is not unique in a tree.
    bool EndEdit(const QModelIndex& index, const QString& text)
    {
        auto cw = Find(hwnd_);
        QTreeWidgetItem* it = view_->itemFromIndex(index);
        if (!cw || !it)
            return false;
        std::u16string u = text.toStdU16String();
        // The header must be the first member, so that the address passed on is also the address
        // of the whole structure.
        struct {
            NMHDR hdr;
            TVITEMW item;
        } nm{};
        nm.item.mask = TVIF_TEXT | TVIF_HANDLE | TVIF_PARAM;
        nm.item.hItem = HandleOf(it);
        nm.item.lParam = static_cast<LPARAM>(it->data(0, kDataRole).toLongLong());
        nm.item.pszText = u.data();
        constexpr UINT TVN_ENDLABELEDITW = TVN_FIRST - 60;
        return NotifyParent(*cw, &nm.hdr, TVN_ENDLABELEDITW) != 0;
    }

private:
    HWND hwnd_ = nullptr;
    QTreeWidget* view_ = nullptr;
    bool checkboxes_ = false;
    bool quiet_ = false;
    HIMAGELIST images_ = nullptr;
    // The next handle to give out; it only grows.
    uintptr_t nextHandle_ = 0x100;
    // Maps handles to live items. The view owns the items, so an entry must go no later than its
    // item.
    std::unordered_map<uintptr_t, QTreeWidgetItem*> items_;
};

// Called by Qt when an edit is committed. The model is left unchanged unless the parent accepts,
// so the old text reappears after a refusal.
void LabelDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    auto w = Find(hwnd_);
    if (!line || !w || !w->control)
        return;
    // The casts are valid because each control creates its delegate with its own handle and the
    // matching flag.
    bool accept = tree_ ? static_cast<TreeView*>(w->control.get())->EndEdit(index, line->text())
                        : static_cast<ListView*>(w->control.get())->EndEdit(index, line->text());
    if (accept)
        model->setData(index, line->text(), Qt::EditRole);
}

} // namespace

std::unique_ptr<Control> MakeListView() { return std::make_unique<ListView>(); }
std::unique_ptr<Control> MakeTreeView() { return std::make_unique<TreeView>(); }

} // namespace afx::detail
