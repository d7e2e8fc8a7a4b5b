// The seam through which the playback side (playback thread, scrubbing) joins the edited audio.
// A library that builds it sets the factory with one static line,
//
//     ENGINE_EDITED_AUDIO_PLAYBACK(&CreateEditedAudioPlayback);
//
// and each new edited audio then gets its own controller, which it destroys (stopping any
// playback) before its content goes. Without one, playback and scrubbing answer E_NOTIMPL.
//
// Thread: the edited audio's (UI) thread creates, calls and destroys the controller.
#pragma once

#include <memory>

#include "Quillon.h"

namespace engine {

class CEditedAudio;

class IEditedAudioPlayback {
public:
    virtual ~IEditedAudioPlayback() = default;
    virtual HRESULT Play(LONGLONG nBegin, LONGLONG nEnd, ULONG dwChannelMask, VARIANT_BOOL bLooped) = 0;
    virtual HRESULT StopPlay() = 0;
    virtual HRESULT GetPlayStatus(VARIANT_BOOL* pbPlaying, VARIANT_BOOL* pbDeviceLocked, LONGLONG* pnPosition) = 0;
    virtual HRESULT SetPlaybackDevice(IAudioPlayback* pPlayback) = 0;
    virtual HRESULT ModifyPlaySection(LONGLONG nBegin, LONGLONG nEnd) = 0;
    virtual HRESULT ModifyPlayPosition(LONGLONG nPosition) = 0;
    virtual HRESULT StartScrub() = 0;
    virtual HRESULT SetScrubPosition(LONGLONG nPosition) = 0;
    virtual HRESULT StopScrub() = 0;
};

// The controller reads its edited audio through the audio's own IAudioReader, raises
// FireStartedPlayback through it, and uses its scrubber (CEditedAudio::Scrubber()).
using EditedAudioPlaybackFactory = std::unique_ptr<IEditedAudioPlayback> (*)(CEditedAudio& audio);

inline EditedAudioPlaybackFactory& PlaybackFactory() noexcept
{
    static EditedAudioPlaybackFactory factory = nullptr;
    return factory;
}

struct PlaybackFactoryRegistrar {
    explicit PlaybackFactoryRegistrar(EditedAudioPlaybackFactory factory) noexcept { PlaybackFactory() = factory; }
};

} // namespace engine

#define ENGINE_EDITED_AUDIO_PLAYBACK(factory)                                                                          \
    static ::engine::PlaybackFactoryRegistrar g_engineEditedAudioPlayback { (factory) }
