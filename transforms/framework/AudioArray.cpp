/*
 * Gives checked access to float SAFEARRAYs and creates new ones, copying samples in through the
 * same kind of view.
 */
#include "AudioArray.h"

#include <cstring>

CAudioArrayAccess::CAudioArrayAccess(SAFEARRAY* array)
{
    m_view.emplace(array);
    m_valid = m_view->Status() == S_OK;
    if (!m_valid || m_view->Count() == 0)
        m_view.reset(); // nothing to read: no lock is kept
}

SAFEARRAY* CreateAudioArray(LONG count, const float* samples)
{
    if (count < 0)
        return nullptr;
    SAFEARRAY* array = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count));
    if (!array || count == 0 || !samples)
        return array; // new arrays come zeroed
    {
        // The inner scope ends the view and its lock before SafeArrayDestroy below, which refuses
        // a locked array.
        com::AudioBlockView view(array);
        if (view.Status() == S_OK) {
            std::memcpy(view.Data(), samples, static_cast<std::size_t>(count) * sizeof(float));
            return array;
        }
    }
    SafeArrayDestroy(array);
    return nullptr;
}
