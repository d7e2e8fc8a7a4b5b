/*
 * Makes an undo step by copying the source into a new edited audio object; if creation or copying
 * fails, m_pContent stays null and IsValid reports it.
 */
#include "EditingState.h"

#include "com/com.h"

CEditingState::CEditingState(const CString& name, IEditedAudio* source) : m_strName(name)
{
    CComPtr<IEditedAudio> content;
    if (FAILED(CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IEditedAudio,
                                reinterpret_cast<void**>(&content))) ||
        !content)
        return;
    if (!source || FAILED(source->CopyAll(content))) {
        content.Release();
        return;
    }
    m_pContent = std::move(content);
}

CEditingState::~CEditingState() { m_pContent.Release(); }
