// The Undo and Redo drop-downs of the editor's main frame as a user meets them: the Standard
// bar's buttons open the list of steps, the mouse moving down it selects from the top to the
// step under it, and releasing there undoes (or redoes) that many steps at once.
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

#include "documenttest/DocFixture.h"
#include "app/MainFrame.h"
#include "app/Resources.h"
#include "views/ViewResources.h"
#include "views/WaveView.h"
#include "afx/qtbridge.h"
#include "ui/UndoBar.h"

extern CHarmolithApp theApp;

using namespace doctest;

namespace {

void Pump(int rounds = 10)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class UndoDropDown : public DocTest {
protected:
    void SetUp() override
    {
        DocTest::SetUp();
        harmolith::EnsureAppResources();
        views::EnsureViewResources();
        frame = new CMainFrame;
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW));
        theApp.m_pMainWnd = frame;
        frame->ShowWindow(SW_SHOW);
        tmpl = new CMultiDocTemplate(IDR_WAVE_DOCUMENT, RUNTIME_CLASS(CAudioDoc), RUNTIME_CLASS(CMDIChildWndEx),
                                     RUNTIME_CLASS(CWaveView));
        tmpl->LoadTemplate();
    }
    void TearDown() override
    {
        if (CMFCPopupMenu* p = CMFCPopupMenu::GetActiveMenu())
            p->CloseMenu();
        Pump();
        if (doc) {
            doc->SetModifiedFlag(FALSE);
            doc->OnCloseDocument();
        }
        theApp.m_pMainWnd = nullptr;
        frame->DestroyWindow();
        delete tmpl;
        DocTest::TearDown();
    }
    QToolButton* Button(UINT id)
    {
        CMFCToolBarButton* b = frame->m_wndToolBar.GetButton(frame->m_wndToolBar.CommandToIndex(id));
        EXPECT_NE(dynamic_cast<CUndoButton*>(b), nullptr) << id;
        return b ? qobject_cast<QToolButton*>(b->m_widget) : nullptr;
    }
    // Opens the button's drop-down as its arrow does; the pop-up's content.
    CUndoBar* Open(UINT id)
    {
        QToolButton* tb = Button(id);
        if (!tb || !tb->menu())
            return nullptr;
        tb->menu()->popup(tb->mapToGlobal(QPoint(0, tb->height())));
        Pump();
        auto* menu = dynamic_cast<CUndoMenu*>(CMFCPopupMenu::GetActiveMenu());
        return menu ? &menu->m_bar : nullptr;
    }
    QWidget* Viewport(CUndoBar* bar)
    {
        auto* list = qobject_cast<QListWidget*>(afx::WidgetOf(bar->m_list.m_hWnd));
        return list ? list->viewport() : nullptr;
    }
    QPoint ItemCentre(CUndoBar* bar, int i)
    {
        RECT r{};
        bar->m_list.SendMessage(LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    void Mouse(CUndoBar* bar, QEvent::Type type, QPoint at)
    {
        QWidget* v = Viewport(bar);
        ASSERT_NE(v, nullptr);
        Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent e(type, QPointF(at), QPointF(v->mapToGlobal(at)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(v, &e);
        Pump(2);
    }
    std::vector<int> Selected(CUndoBar* bar)
    {
        std::vector<int> out;
        for (int i = 0; i < bar->m_list.GetCount(); ++i)
            if (bar->m_list.GetSel(i) > 0)
                out.push_back(i);
        return out;
    }
    size_t UndoCount()
    {
        std::vector<CString> n;
        doc->GetUndoNames(n);
        return n.size();
    }
    size_t RedoCount()
    {
        std::vector<CString> n;
        doc->GetRedoNames(n);
        return n.size();
    }
    CMainFrame* frame = nullptr;
    CMultiDocTemplate* tmpl = nullptr;
    CAudioDoc* doc = nullptr;
};

} // namespace

TEST_F(UndoDropDown, MovingSelectsFromTheTopAndReleasingUndoesThatMany)
{
    doc = dynamic_cast<CAudioDoc*>(tmpl->OpenDocumentFile(win::Utf8ToUtf16(MakeStereo()).c_str()));
    ASSERT_NE(doc, nullptr);
    POSITION pos = doc->GetFirstViewPosition();
    auto* view = dynamic_cast<CWaveView*>(doc->GetNextView(pos));
    ASSERT_NE(view, nullptr);
    // Five steps, each its own name.
    view->SetCursor(1000);
    view->OnAddLabel();
    view->SetSelection(2000, 3000);
    view->OnAddRegion();
    view->OnCut();
    view->SetCursor(100);
    view->OnPaste();
    view->SetSelection(10, 20);
    view->OnDelete();
    ASSERT_EQ(UndoCount(), 5u);
    EXPECT_EQ(Button(ID_EDIT_UNDO)->popupMode(), QToolButton::MenuButtonPopup);

    CUndoBar* bar = Open(ID_EDIT_UNDO);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->CalcSize(FALSE), CSize(160, 115));
    // The list stands above a strip as high as a line of the menu font.
    CRect listRect;
    bar->m_list.GetWindowRect(&listRect);
    EXPECT_EQ(listRect.Width(), 160);
    EXPECT_GE(115 - listRect.Height(), 10);
    EXPECT_LE(115 - listRect.Height(), 30);
    EXPECT_EQ(bar->GetDocument(), doc);
    ASSERT_EQ(bar->m_list.GetCount(), 5);
    CString top, bottom;
    bar->m_list.GetText(0, top);
    bar->m_list.GetText(4, bottom);
    EXPECT_EQ(top, CString(u"Delete"));
    EXPECT_EQ(bottom, CString(u"Add Label"));

    // Down to the third step: the top three, "Undo 3 Actions"; back to the first: one.
    Mouse(bar, QEvent::MouseMove, ItemCentre(bar, 2));
    EXPECT_EQ(Selected(bar), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(bar->GetLabel(), CString(u"Undo 3 Actions"));
    {
        QImage shot = afx::WidgetOf(CMFCPopupMenu::GetActiveMenu()->m_hWnd)->grab().toImage();
        const char* out = std::getenv("HARMOLITH_SCREENSHOT_DIR");
        std::string file = std::string(out ? out : dir.c_str()) + "/undo-dropdown.png";
        EXPECT_TRUE(shot.save(QString::fromStdString(file)));
    }
    Mouse(bar, QEvent::MouseMove, ItemCentre(bar, 0));
    EXPECT_EQ(Selected(bar), (std::vector<int>{0}));
    EXPECT_EQ(bar->GetLabel(), CString(u"Undo 1 Actions"));
    // A press never changes the selection.
    Mouse(bar, QEvent::MouseButtonPress, ItemCentre(bar, 4));
    EXPECT_EQ(Selected(bar), (std::vector<int>{0}));

    // Down to the fourth: exactly the top four. Released below the last step: nothing.
    Mouse(bar, QEvent::MouseMove, ItemCentre(bar, 3));
    EXPECT_EQ(Selected(bar), (std::vector<int>{0, 1, 2, 3}));
    QPoint below = ItemCentre(bar, 4) + QPoint(0, 40);
    Mouse(bar, QEvent::MouseButtonRelease, below);
    Pump();
    EXPECT_EQ(UndoCount(), 5u);
    ASSERT_NE(CMFCPopupMenu::GetActiveMenu(), nullptr) << "the pop-up stays open";
    // Released over the fourth: four steps at once, and the pop-up closes.
    Mouse(bar, QEvent::MouseButtonRelease, ItemCentre(bar, 3));
    Pump(20);
    EXPECT_EQ(UndoCount(), 1u);
    EXPECT_EQ(RedoCount(), 4u);
    EXPECT_EQ(CMFCPopupMenu::GetActiveMenu(), nullptr);
    EXPECT_EQ(CUndoBar::GetActionCount(), 1);

    // Redo's list: the first step to redo on top; three redone at once.
    bar = Open(ID_EDIT_REDO);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->m_list.GetCount(), 4);
    bar->m_list.GetText(0, top);
    EXPECT_EQ(top, CString(u"Add Region Marker"));
    Mouse(bar, QEvent::MouseMove, ItemCentre(bar, 2));
    EXPECT_EQ(bar->GetLabel(), CString(u"Redo 3 Actions"));
    Mouse(bar, QEvent::MouseButtonRelease, ItemCentre(bar, 2));
    Pump(20);
    EXPECT_EQ(UndoCount(), 4u);
    EXPECT_EQ(RedoCount(), 1u);

    // After a multi-step choice a plain click on the button takes one step.
    Button(ID_EDIT_UNDO)->click();
    Pump(20);
    EXPECT_EQ(UndoCount(), 3u);
}

TEST_F(UndoDropDown, WithoutADocumentTheListIsEmptyAndStillOpens)
{
    CUndoBar* bar = Open(ID_EDIT_UNDO);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->m_list.GetCount(), 0);
    EXPECT_EQ(bar->GetDocument(), nullptr);
    // Moving over the empty list changes nothing.
    Mouse(bar, QEvent::MouseMove, QPoint(20, 10));
    EXPECT_EQ(bar->GetLabel(), CString());
}
