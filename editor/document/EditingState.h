// CEditingState: one undo or redo step, a named copy of a recording's segment list,
// format and markers (never of samples: the segments share the pool's readers).
#pragma once

#include "Quillon.h"
#include "com/atl/base.h"
#include "win/cstring.h"

class CEditingState {
public:
    CEditingState(const CString& name, IEditedAudio* source);
    ~CEditingState();
    CEditingState(const CEditingState&) = delete;
    CEditingState& operator=(const CEditingState&) = delete;
    // False when the copy could not be made: such a step must not be kept, since undoing
    // it would empty the recording.
    bool IsValid() const { return m_pContent != nullptr; }

    CString m_strName;
    CComPtr<IEditedAudio> m_pContent;
};
