// The plug-in's property page. With an X11 display (Qt's xcb platform) and a plug-in that has
// an editor, a native child window is the editor's parent (effEditOpen), idled every 30 ms
// and resized when the plug-in asks; otherwise a generic page lists every parameter with its
// name, a slider and the plug-in's display text and unit, refreshed when the plug-in reports
// automation or asks for a display update.
// Thread: the UI thread; the plug-in's calls to the host reach it as queued calls.
#include "PlugInHost.h"

#include "afx/qtbridge.h"
#include "com/atl/module.h"
#include "com/ocidl.h"
#include "win/strings.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <mutex>

#ifdef TranslateAccelerator
#undef TranslateAccelerator
#endif

namespace {

// Shows one loaded plug-in as a COM property page, through either its own editor or a grid of
// sliders. SetObjects takes the host and its current plug-in and hooks the host's listeners,
// Activate builds the widgets, and Deactivate removes them while the plug-in is still held. The
// plug-in's calls pass from the host's listener through a shared Relay into the UI thread's event
// queue and arrive in OnHostCall or RefreshGeneric. GetPageInfo may open the editor briefly to
// learn its size, and can settle there that the sliders are used instead.
constexpr int sliderSteps = 1000;
constexpr int maxEditorSide = 8192;
constexpr int genericWidth = 480;
constexpr int genericRowHeight = 26;
constexpr int genericMaxHeight = 420;

// The buffer comes from CoTaskMemAlloc because COM has the receiver of a PROPPAGEINFO free its
// strings with CoTaskMemFree. Returns null when the allocation fails.
LPOLESTR CoTaskString(const std::u16string& text)
{
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (out) {
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = 0;
    }
    return out;
}

// Carries the plug-in's calls from its thread to the page's widgets on the UI thread; the
// page cuts it off before its widgets go.
struct Relay {
    std::mutex lock;
    QObject* target = nullptr;
    // Both handlers are set and run on the UI thread only, so the lock does not cover them; it
    // guards target, which post reads on the plug-in's thread.
    std::function<void(const vst2::HostCall&)> onCall;
    std::function<void()> onChange;

    // Holding the lock across invokeMethod keeps Deactivate from clearing the target and deleting
    // the widget in the middle of the hand-over. Qt drops calls still queued for a widget when it
    // is deleted, so none of them reaches a deactivated page.
    void post(std::function<void()> what)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (target)
            QMetaObject::invokeMethod(target, std::move(what), Qt::QueuedConnection);
    }
};

// Both sides must lie in 1 to 8192: 1 x 8192 passes, 0 x 300 and 8193 x 300 do not.
bool SaneSize(int w, int h) { return w > 0 && h > 0 && w <= maxEditorSide && h <= maxEditorSide; }

} // namespace

class CVSTPlugInPage : public CComObjectRootEx<CComSingleThreadModel>,
                       public CComCoClass<CVSTPlugInPage, &CLSID_VSTPlugInPage>,
                       public IPropertyPage {
public:
    DECLARE_NOT_AGGREGATABLE(CVSTPlugInPage)

    BEGIN_COM_MAP(CVSTPlugInPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    END_COM_MAP()

    ~CVSTPlugInPage()
    {
        // Deactivate must come first: it closes the editor through m_plugin and cuts off m_relay,
        // and Disconnect drops both.
        Deactivate();
        Disconnect();
        m_site.Release();
    }

    STDMETHOD(SetPageSite)(IPropertyPageSite* site) override
    {
        m_site = site;
        return S_OK;
    }

    STDMETHOD(SetObjects)(ULONG count, IUnknown** objects) override
    {
        if (count > 1)
            return E_FAIL;
        if (count == 1 && (!objects || !objects[0]))
            return E_POINTER;
        // The refusals above leave an existing connection as it was. From here on the page stays
        // empty unless the call succeeds.
        Disconnect();
        if (count == 0)
            return S_OK;
        CComPtr<IVSTHostPeer> peer;
        if (FAILED(objects[0]->QueryInterface(IID_IVSTHostPeer, reinterpret_cast<void**>(&peer))))
            return E_NOINTERFACE;
        m_peer = peer;
        m_host = peer->HostObject();
        // Held until Disconnect, so a plug-in the host loads later does not replace this one in
        // the page.
        m_plugin = m_host->Plugin();
        if (!m_plugin) {
            Disconnect();
            return E_UNEXPECTED;
        }
        // The editor is handed an X11 window id, which Qt's winId yields only on the xcb platform.
        m_useEditor = m_plugin->hasEditor() && QGuiApplication::platformName() == QLatin1String("xcb");
        m_relay = std::make_shared<Relay>();
        // The host's listeners hold the relay weakly, so they do not keep it alive after
        // Disconnect. The call is captured by copy because it runs after the plug-in's own call
        // may have returned.
        std::weak_ptr<Relay> weak = m_relay;
        m_host->SetListener([weak](const vst2::HostCall& call) {
            if (auto relay = weak.lock())
                relay->post([relay, call] {
                    if (relay->onCall)
                        relay->onCall(call);
                });
        });
        m_host->SetChangeListener([weak] {
            if (auto relay = weak.lock())
                relay->post([relay] {
                    if (relay->onChange)
                        relay->onChange();
                });
        });
        return S_OK;
    }

    STDMETHOD(GetPageInfo)(PROPPAGEINFO* info) override
    {
        if (!info)
            return E_POINTER;
        if (!m_plugin)
            return E_UNEXPECTED;
        const QSize size = PageSize();
        info->cb = sizeof *info;
        info->pszTitle = CoTaskString(m_host->DisplayName());
        info->size = {size.width(), size.height()};
        info->pszDocString = CoTaskString(m_host->DisplayName());
        info->pszHelpFile = CoTaskString(u"");
        info->dwHelpContext = 0;
        return S_OK;
    }

    STDMETHOD(Activate)(HWND parent, LPCRECT rect, BOOL) override
    {
        if (!rect)
            return E_POINTER;
        if (!m_plugin)
            return E_UNEXPECTED;
        // A repeated Activate rebuilds the page from nothing instead of stacking a second set of
        // widgets.
        Deactivate();
        // A null parent gives a top-level page; a handle that maps to no widget is refused.
        QWidget* parentWidget = parent ? afx::WidgetOf(parent) : nullptr;
        if (parent && !parentWidget)
            return E_INVALIDARG;
        m_root = new QWidget(parentWidget);
        m_root->setObjectName(QStringLiteral("VSTPlugInPage"));
        m_root->setGeometry(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        {
            std::lock_guard<std::mutex> guard(m_relay->lock);
            m_relay->target = m_root;
        }
        // Setting these after the target is in time, since a queued call runs only once the UI
        // thread is back in its event loop.
        m_relay->onCall = [this](const vst2::HostCall& call) { OnHostCall(call); };
        m_relay->onChange = [this] { RefreshGeneric(); };
        if (!(m_useEditor && OpenEditor()))
            BuildGeneric();
        m_root->show();
        return S_OK;
    }

    STDMETHOD(Deactivate)() override
    {
        if (m_relay) {
            std::lock_guard<std::mutex> guard(m_relay->lock);
            m_relay->target = nullptr;
        }
        // The timer has no parent widget, so deleting m_root would not remove it.
        if (m_timer) {
            m_timer->stop();
            delete m_timer;
            m_timer = nullptr;
        }
        // The editor lives in a child window of m_root, so it is closed before that window is
        // deleted.
        if (m_editorOpen) {
            m_plugin->closeEditor();
            m_editorOpen = false;
        }
        // Deletes the editor window, sliders and labels too, as its children; the plain pointers
        // to them are cleared next.
        delete m_root;
        m_root = nullptr;
        m_editorWindow = nullptr;
        m_sliders.clear();
        m_displays.clear();
        return S_OK;
    }

    STDMETHOD(Show)(UINT command) override
    {
        if (!m_root)
            return E_UNEXPECTED;
        if (command == SW_HIDE) {
            m_root->hide();
        } else {
            m_root->show();
            // Catches up with values that changed while the page was hidden; with the editor in
            // use there are no sliders and this does nothing.
            RefreshGeneric();
        }
        return S_OK;
    }

    STDMETHOD(Move)(LPCRECT rect) override
    {
        if (!rect)
            return E_POINTER;
        if (!m_root)
            return E_UNEXPECTED;
        m_root->setGeometry(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        return S_OK;
    }

    STDMETHOD(IsPageDirty)() override { return S_FALSE; }
    // Every change goes to the plug-in as it is made.
    STDMETHOD(Apply)() override { return S_OK; }
    STDMETHOD(Help)(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHOD(TranslateAccelerator)(MSG*) override { return S_FALSE; }

private:
    void Disconnect()
    {
        if (m_host) {
            m_host->SetListener(nullptr);
            m_host->SetChangeListener(nullptr);
        }
        m_relay.reset();
        m_plugin.reset();
        // Cleared before the reference goes, because m_peer is what keeps the raw pointer valid.
        m_host = nullptr;
        m_peer.Release();
    }

    // The editor's size; when the plug-in knows it only once its editor is open, the editor
    // is opened once into a hidden window to ask.
    QSize EditorSize()
    {
        int w = 0, h = 0;
        if (m_plugin->editorRect(w, h) && SaneSize(w, h))
            return {w, h};
        // An open editor is not opened a second time just to be measured; the empty QSize tells
        // the callers that no size is known.
        if (m_editorOpen)
            return {};
        QWidget probe(nullptr, Qt::Window);
        probe.setAttribute(Qt::WA_NativeWindow);
        probe.setAttribute(Qt::WA_DontShowOnScreen);
        probe.resize(16, 16);
        // winId forces the native window into being. The probe is destroyed only on return, after
        // closeEditor.
        const WId id = probe.winId();
        m_plugin->openEditor(reinterpret_cast<void*>(id));
        const bool got = m_plugin->editorRect(w, h);
        m_plugin->closeEditor();
        if (got && SaneSize(w, h))
            return {w, h};
        return {};
    }

    QSize PageSize()
    {
        if (m_useEditor) {
            const QSize s = EditorSize();
            if (s.isValid() && !s.isEmpty())
                return s;
            // Remembered until the next SetObjects, so Activate builds the same kind of page whose
            // size was reported here.
            m_useEditor = false;
        }
        const int rows = std::max(1, m_plugin->numParameters());
        // Five parameters give 5 * 26 + 16 = 146 pixels; one gives 42, raised to 60; sixteen give
        // 432, cut to 420, and the rest is reached by scrolling.
        return {genericWidth, std::clamp(rows * genericRowHeight + 16, 60, genericMaxHeight)};
    }

    bool OpenEditor()
    {
        const QSize size = EditorSize();
        if (!size.isValid() || size.isEmpty())
            return false;
        m_editorWindow = new QWidget(m_root);
        m_editorWindow->setObjectName(QStringLiteral("VSTEditorWindow"));
        m_editorWindow->setAttribute(Qt::WA_NativeWindow);
        // Without this Qt would turn every ancestor of the editor window into a native window as
        // well.
        m_editorWindow->setAttribute(Qt::WA_DontCreateNativeAncestors);
        m_editorWindow->setGeometry(0, 0, size.width(), size.height());
        const WId id = m_editorWindow->winId();
        m_plugin->openEditor(reinterpret_cast<void*>(id));
        m_editorOpen = true;
        m_editorWindow->show();
        m_timer = new QTimer();
        QObject::connect(m_timer, &QTimer::timeout, [this] {
            if (m_editorOpen)
                m_plugin->idleEditor();
        });
        m_timer->start(30);
        return true;
    }

    void BuildGeneric()
    {
        auto* scroll = new QScrollArea(m_root);
        scroll->setObjectName(QStringLiteral("VSTParameters"));
        scroll->setGeometry(0, 0, m_root->width(), m_root->height());
        scroll->setWidgetResizable(true);
        auto* body = new QWidget;
        auto* grid = new QGridLayout(body);
        grid->setContentsMargins(8, 8, 8, 8);
        vst2::Plugin& plugin = *m_plugin;
        // The parameter index is also the grid row and the position in m_sliders and m_displays;
        // UpdateDisplay and RefreshGeneric rely on that.
        for (int32_t i = 0; i < plugin.numParameters(); ++i) {
            auto* name = new QLabel(QString::fromStdString(plugin.parameterName(i)), body);
            auto* slider = new QSlider(Qt::Horizontal, body);
            slider->setObjectName(QStringLiteral("param%1").arg(i));
            slider->setAccessibleName(name->text());
            slider->setRange(0, sliderSteps);
            auto* display = new QLabel(body);
            display->setObjectName(QStringLiteral("display%1").arg(i));
            display->setMinimumWidth(110);
            grid->addWidget(name, i, 0);
            grid->addWidget(slider, i, 1);
            grid->addWidget(display, i, 2);
            QObject::connect(slider, &QSlider::valueChanged, [this, i](int value) {
                // setValue in RefreshGeneric emits this signal too. Without the guard a refresh
                // would write the rounded position back: 0.12345 shows as step 123 and would
                // become 0.123 in the plug-in.
                if (m_refreshing || !m_plugin)
                    return;
                m_plugin->setParameter(i, static_cast<float>(value) / sliderSteps);
                UpdateDisplay(i);
            });
            m_sliders.push_back(slider);
            m_displays.push_back(display);
        }
        grid->setColumnStretch(1, 1);
        // The empty row after the last parameter takes the spare height, so a few rows stay
        // together at the top.
        grid->setRowStretch(plugin.numParameters(), 1);
        scroll->setWidget(body);
        RefreshGeneric();
    }

    void UpdateDisplay(int32_t i)
    {
        std::string text = m_plugin->parameterDisplay(i);
        const std::string unit = m_plugin->parameterLabel(i);
        if (!unit.empty())
            text += " " + unit;
        m_displays[size_t(i)]->setText(QString::fromStdString(text));
    }

    void RefreshGeneric()
    {
        // No sliders means that the editor is shown, the page is inactive or the plug-in has no
        // parameters.
        if (!m_plugin || m_sliders.empty())
            return;
        m_refreshing = true;
        for (size_t i = 0; i < m_sliders.size(); ++i) {
            const float v = std::clamp(m_plugin->getParameter(int32_t(i)), 0.0f, 1.0f);
            // Adding 0.5 rounds to the nearest step: 0.2496 becomes 250, not 249.
            m_sliders[i]->setValue(static_cast<int>(v * sliderSteps + 0.5f));
            // Called for each row because the text can change while the slider stays on the same
            // step and emits nothing.
            UpdateDisplay(int32_t(i));
        }
        m_refreshing = false;
    }

    void OnHostCall(const vst2::HostCall& call)
    {
        switch (call.opcode) {
        case Vst2::audioMasterSizeWindow: {
            // The plug-in passes the width in index and the height in value.
            const int w = call.index, h = static_cast<int>(call.value);
            // A request of no size or of an absurd one is not followed.
            if (m_editorWindow && SaneSize(w, h)) {
                m_editorWindow->resize(w, h);
                // The page only grows: at 480 x 300, a request for 600 x 200 makes it 600 x 300,
                // while the editor window takes exactly 600 x 200.
                m_root->resize(std::max(m_root->width(), w), std::max(m_root->height(), h));
            }
            break;
        }
        case Vst2::audioMasterAutomate:
        // All rows are read again, not just the one in call.index, since one parameter may alter
        // the text of others.
        case Vst2::audioMasterUpdateDisplay: RefreshGeneric(); break;
        default: break;
        }
    }

    CComPtr<IPropertyPageSite> m_site;
    CComPtr<IVSTHostPeer> m_peer;
    CVSTPlugInHost* m_host = nullptr;
    std::shared_ptr<vst2::Plugin> m_plugin;
    std::shared_ptr<Relay> m_relay;
    bool m_useEditor = false;
    bool m_editorOpen = false;
    bool m_refreshing = false;
    // A QPointer, because the parent widget may delete the page's root first; it then reads as
    // null and Show and Move answer E_UNEXPECTED.
    QPointer<QWidget> m_root;
    QWidget* m_editorWindow = nullptr;
    QTimer* m_timer = nullptr;
    std::vector<QSlider*> m_sliders;
    std::vector<QLabel*> m_displays;
};

OBJECT_ENTRY_AUTO(CLSID_VSTPlugInPage, CVSTPlugInPage)
