// CVSTPlugInMgr: finds the VST 2 plug-ins (".so" files) in a folder tree, has the plug-in test
// host try each one and records every effect of every usable file under the plug-in registry
// key, where the editor's effect menus find them: key "<key>\VST[\<subfolder>...]", one value
// "<path>[<unique id>]" = effect name per effect.
//
// A plug-in that crashes or hangs while it is tried takes down only the test host's process
// (once the host runs as a local server, the call deadline ends a hang); the call then fails
// and the file is left out. Served in process, the test objects run the plug-in here.
//
// Thread: apartment; the scan runs on the caller's (user-interface) thread and delivers its
// window messages between two files.
#pragma once

#include <string>

#include "ComSupport.h"

namespace engine {

class CScanDlg;

class CVSTPlugInMgr : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                      public IDispatchImpl<IVSTPlugInMgr>,
                      public IProvideClassInfo2Impl<&CLSID_CVSTPlugInMgr, nullptr> {
public:
    DECLARE_AGGREGATABLE(CVSTPlugInMgr)
    BEGIN_COM_MAP(CVSTPlugInMgr)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IVSTPlugInMgr)
    COM_INTERFACE_ENTRY(IVSTPlugInMgr)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    STDMETHODIMP ScanFilters(BSTR bstrVSTDirectory, BSTR bstrPlugInRegistryKey, LONG nhParent) override;

private:
    // relative: "" or "/sub/..." below the scanned folder.
    void ScanFolder(const std::u16string& relative, CScanDlg& dlg);
    void TestPlugIn(const std::u16string& relative, const std::u16string& fileName, CScanDlg& dlg);

    std::u16string m_base;
    std::u16string m_registryKey;
};

} // namespace engine
