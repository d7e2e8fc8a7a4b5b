// CWizardDoc: the base of the wizard documents and of the audio document. It adds two
// hooks after the framework's document operations, which only the cleaning wizard's
// document fills in; its open and new-document steps are the framework's.
#pragma once

#include "afx/afxframe.h"

class CWizardDoc : public CDocument {
    DECLARE_DYNAMIC(CWizardDoc)
public:
    CWizardDoc() = default;
    virtual bool OnWizardCommand(UINT command, LPARAM data)
    {
        (void)command;
        (void)data;
        return false;
    }
    virtual void OnWizardPageChanged(int page, LPARAM data)
    {
        (void)page;
        (void)data;
    }
};
