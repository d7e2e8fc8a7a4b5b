/*
 * Reads the silenced flag from the profile on construction, lets the tick box change it and writes
 * it back on destruction. Callers ask ShouldShow before DoModal, as nothing here keeps a silenced
 * box from opening.
 */
#include "ui/WarningBox.h"

#include <QApplication>
#include <QStyle>

#include "gdi/qtbridge.h"
#include "ui/UiResources.h"

namespace {
constexpr const char16_t* kSection = u"Warnings";
}

CWarningBox::CWarningBox(const CString& text, const CString& key, CWnd* parent)
    : CBaseDialog(IDD_WARNING_BOX, parent),
      m_strText(text),
      m_strKey(key)
{
    // Any stored value other than 0 counts as silenced and becomes 1, the ticked state.
    if (CWinApp* app = AfxGetApp())
        m_bSuppressed = app->GetProfileInt(kSection, m_strKey, 0) ? 1 : 0;
}

CWarningBox::~CWarningBox()
{
    if (CWinApp* app = AfxGetApp())
        app->WriteProfileInt(kSection, m_strKey, m_bSuppressed);
}

BOOL CWarningBox::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    SetDlgItemText(IDC_WARNING_TEXT, m_strText);
    // The system's warning icon, as the template's icon control shows it.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QImage icon = app->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32).toImage();
        if (!icon.isNull())
            SendDlgItemMessage(IDC_WARNING_ICON, STM_SETICON, 0, reinterpret_cast<LPARAM>(gdi::ImageToBitmap(icon)));
    }
    return TRUE;
}

void CWarningBox::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    // Closing the box without OK skips the saving exchange, so the flag keeps the value read from
    // the profile.
    DDX_Check(dx, IDC_WARNING_DONT_SHOW, m_bSuppressed);
}
