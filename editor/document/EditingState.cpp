#include "EditingState.h"

#include "com/com.h"

CEditingState::CEditingState(const CString& name, IEditedAudio* source) : m_strName(name)
{
    IEditedAudio* content = nullptr;
    if (FAILED(CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IEditedAudio,
                                reinterpret_cast<void**>(&content))) ||
        !content)
        return;
    if (!source || FAILED(source->CopyAll(content))) {
        content->Release();
        return;
    }
    m_pContent = content;
}

CEditingState::~CEditingState()
{
    if (m_pContent)
        m_pContent->Release();
}
