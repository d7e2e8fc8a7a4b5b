// Waveform audio in the waveOut/waveIn shape, over ALSA and two devices of our own.
//
// Devices, in index order: every ALSA PCM device that ALSA lists by name (always at
// least "default"), then the null device (plays in real time into nothing, records
// silence in real time) and the capture device (writes what it plays to a WAV file,
// records from a WAV file). WAVE_MAPPER opens the device named by the setting
// "Device" (see below), else the capture device when a capture file is set, else
// ALSA's default device, and the null device when no sound card opens. Output device
// 0 ("default") also plays into the null device when ALSA finds no device to open; a
// device that is busy (MMSYSERR_ALLOCATED) or refuses the format still fails.
//
// Settings, each from an environment variable, else from the REG_SZ value of the same
// name under HKEY_CURRENT_USER "Software\Vornwerk\Common\Audio Devices":
//   HARMOLITH_MME_DEVICE / "Device"            name (szPname) of the mapper's device
//   HARMOLITH_MME_CAPTURE_FILE / "CaptureFile"  WAV file the capture device plays into;
//                                               written beside the target and renamed
//                                               over it when the device closes
//   HARMOLITH_MME_CAPTURE_INPUT / "CaptureInput" WAV file the capture device records
//                                               from; only its own format opens
//   HARMOLITH_MME_CAPTURE_ACCEPT / "CaptureAccept" comma list of the format kinds the
//                                               capture device opens: pcm, float,
//                                               extensible (all three when unset)
//   HARMOLITH_MME_CAPTURE_PACE / "CapturePace"  "realtime" paces the capture device
//                                               like a sound card; otherwise it runs
//                                               as fast as its clients feed it
//
// Buffers come back in the order they were written, each with WHDR_DONE set before
// its WOM_DONE/WIM_DATA callback, which runs on the device's own thread. Callbacks
// must not call waveOut/waveIn functions (as on Windows); such calls answer
// MMSYSERR_ERROR instead of deadlocking. A device that fails while open (a sound card
// that disappears, a capture file that cannot be written) returns every queued buffer,
// and later writes answer MMSYSERR_NODRIVER with the header marked done, so a client
// that does not check the result still gets its buffer back.
#pragma once

#include <cstdint>

#include "win/types.h"

using MMRESULT = UINT;
using MMVERSION = UINT;

struct HWAVEOUT__;
struct HWAVEIN__;
using HWAVEOUT = HWAVEOUT__*;
using HWAVEIN = HWAVEIN__*;
using LPHWAVEOUT = HWAVEOUT*;
using LPHWAVEIN = HWAVEIN*;

// ---- Results -----------------------------------------------------------------------
#define MMSYSERR_BASE 0
#define WAVERR_BASE 32
#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR (MMSYSERR_BASE + 1)
#define MMSYSERR_BADDEVICEID (MMSYSERR_BASE + 2)
#define MMSYSERR_NOTENABLED (MMSYSERR_BASE + 3)
#define MMSYSERR_ALLOCATED (MMSYSERR_BASE + 4)
#define MMSYSERR_INVALHANDLE (MMSYSERR_BASE + 5)
#define MMSYSERR_NODRIVER (MMSYSERR_BASE + 6)
#define MMSYSERR_NOMEM (MMSYSERR_BASE + 7)
#define MMSYSERR_NOTSUPPORTED (MMSYSERR_BASE + 8)
#define MMSYSERR_BADERRNUM (MMSYSERR_BASE + 9)
#define MMSYSERR_INVALFLAG (MMSYSERR_BASE + 10)
#define MMSYSERR_INVALPARAM (MMSYSERR_BASE + 11)
#define WAVERR_BADFORMAT (WAVERR_BASE + 0)
#define WAVERR_STILLPLAYING (WAVERR_BASE + 1)
#define WAVERR_UNPREPARED (WAVERR_BASE + 2)
#define WAVERR_SYNC (WAVERR_BASE + 3)

// ---- Messages and flags ------------------------------------------------------------
#define WOM_OPEN 0x3BB
#define WOM_CLOSE 0x3BC
#define WOM_DONE 0x3BD
#define WIM_OPEN 0x3BE
#define WIM_CLOSE 0x3BF
#define WIM_DATA 0x3C0

#define WAVE_MAPPER (static_cast<UINT>(-1))

#define CALLBACK_TYPEMASK 0x00070000l
#define CALLBACK_NULL 0x00000000l
#define CALLBACK_WINDOW 0x00010000l
#define CALLBACK_TASK 0x00020000l
#define CALLBACK_THREAD CALLBACK_TASK
#define CALLBACK_FUNCTION 0x00030000l
#define CALLBACK_EVENT 0x00050000l
#define WAVE_FORMAT_QUERY 0x0001
#define WAVE_ALLOWSYNC 0x0002
#define WAVE_MAPPED 0x0004

#define WHDR_DONE 0x00000001
#define WHDR_PREPARED 0x00000002
#define WHDR_BEGINLOOP 0x00000004
#define WHDR_ENDLOOP 0x00000008
#define WHDR_INQUEUE 0x00000010

#define MAXPNAMELEN 32

// ---- Formats -----------------------------------------------------------------------
// WAVEFORMATEX, WAVEFORMATEXTENSIBLE, the format tags and sub-format GUIDs.
#include "win/mmreg.h"

// ---- Buffers and time --------------------------------------------------------------
struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
using PWAVEHDR = WAVEHDR*;
using LPWAVEHDR = WAVEHDR*;

#define TIME_MS 0x0001
#define TIME_SAMPLES 0x0002
#define TIME_BYTES 0x0004
#define TIME_SMPTE 0x0008
#define TIME_MIDI 0x0010
#define TIME_TICKS 0x0020

struct MMTIME {
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        DWORD ticks;
        struct {
            BYTE hour, min, sec, frame, fps, dummy;
            BYTE pad[2];
        } smpte;
        struct {
            DWORD songptrpos;
        } midi;
    } u;
};
using LPMMTIME = MMTIME*;

// ---- Capabilities ------------------------------------------------------------------
#define WAVECAPS_PITCH 0x0001
#define WAVECAPS_PLAYBACKRATE 0x0002
#define WAVECAPS_VOLUME 0x0004
#define WAVECAPS_LRVOLUME 0x0008
#define WAVECAPS_SYNC 0x0010
#define WAVECAPS_SAMPLEACCURATE 0x0020

struct WAVEOUTCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
};
struct WAVEINCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
};
using LPWAVEOUTCAPSW = WAVEOUTCAPSW*;
using LPWAVEINCAPSW = WAVEINCAPSW*;

using DRVCALLBACK = void CALLBACK(HANDLE device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
using LPDRVCALLBACK = DRVCALLBACK*;
using LPWAVECALLBACK = LPDRVCALLBACK;

// ---- waveOut -----------------------------------------------------------------------
// Callback kinds: CALLBACK_NULL, CALLBACK_FUNCTION (an LPDRVCALLBACK; the device
// argument is the HWAVEOUT) and CALLBACK_EVENT (an event of platform/win, set once per
// message). Others answer MMSYSERR_INVALFLAG.
UINT waveOutGetNumDevs() noexcept;
MMRESULT waveOutGetDevCapsW(UINT_PTR deviceId, LPWAVEOUTCAPSW caps, UINT size) noexcept;
MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags) noexcept;
MMRESULT waveOutClose(HWAVEOUT device) noexcept;
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) noexcept;
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) noexcept;
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size) noexcept;
MMRESULT waveOutPause(HWAVEOUT device) noexcept;
MMRESULT waveOutRestart(HWAVEOUT device) noexcept;
MMRESULT waveOutReset(HWAVEOUT device) noexcept;
// TIME_SAMPLES and TIME_BYTES; any other kind is answered in samples, as Windows
// answers a kind it does not support with the nearest one it does.
MMRESULT waveOutGetPosition(HWAVEOUT device, LPMMTIME time, UINT size) noexcept;
MMRESULT waveOutGetErrorTextW(MMRESULT error, LPWSTR text, UINT size) noexcept;
#define waveOutGetDevCaps waveOutGetDevCapsW
#define waveOutGetErrorText waveOutGetErrorTextW
#define WAVEOUTCAPS WAVEOUTCAPSW

// ---- waveIn ------------------------------------------------------------------------
UINT waveInGetNumDevs() noexcept;
MMRESULT waveInGetDevCapsW(UINT_PTR deviceId, LPWAVEINCAPSW caps, UINT size) noexcept;
MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) noexcept;
MMRESULT waveInClose(HWAVEIN device) noexcept;
MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) noexcept;
MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) noexcept;
MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT size) noexcept;
MMRESULT waveInStart(HWAVEIN device) noexcept;
MMRESULT waveInStop(HWAVEIN device) noexcept;
MMRESULT waveInReset(HWAVEIN device) noexcept;
MMRESULT waveInGetPosition(HWAVEIN device, LPMMTIME time, UINT size) noexcept;
#define waveInGetDevCaps waveInGetDevCapsW
#define waveInGetErrorText waveOutGetErrorTextW
#define WAVEINCAPS WAVEINCAPSW
