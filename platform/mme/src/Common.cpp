// Callbacks, device opening by id and the error texts, shared by waveOut and waveIn.
#include <alsa/asoundlib.h>

#include <cstring>
#include <mutex>

#include "Internal.h"
#include "win/strings.h"
#include "win/threads.h"

namespace mme {

// How target is read depends on kind: as a function address for CALLBACK_FUNCTION, as an event
// handle for CALLBACK_EVENT. With CALLBACK_NULL nothing is sent.
void Notifier::Send(HANDLE device, UINT message, DWORD_PTR param1) const
{
    switch (kind) {
    case CALLBACK_FUNCTION: reinterpret_cast<LPDRVCALLBACK>(target)(device, message, instance, param1, 0); break;
    // An event carries neither message nor param1, so a client waiting on it has to look at its
    // headers to learn what happened.
    case CALLBACK_EVENT: SetEvent(reinterpret_cast<HANDLE>(target)); break;
    default: break;
    }
}

// Checks everything before writing, so a refused call leaves out untouched. Window and thread
// callbacks are refused here because Send has no case for them.
MMRESULT MakeNotifier(DWORD_PTR callback, DWORD_PTR instance, DWORD flags, Notifier& out) noexcept
{
    // The other open flags share this word and are masked off: CALLBACK_EVENT with
    // WAVE_FORMAT_QUERY is 0x00050001 and leaves 0x00050000.
    const DWORD kind = flags & CALLBACK_TYPEMASK;
    if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION && kind != CALLBACK_EVENT)
        return MMSYSERR_INVALFLAG;
    if (kind != CALLBACK_NULL && callback == 0)
        return MMSYSERR_INVALPARAM;
    out.kind = kind;
    out.target = callback;
    out.instance = instance;
    return MMSYSERR_NOERROR;
}

namespace {
// An empty handler is needed because passing ALSA a null one restores its default, which prints.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
} // namespace

void SilenceAlsaMessages()
{
    // ALSA prints to stderr for every device it cannot open; a machine without a sound
    // card would fill the terminal whenever the mapper looks for one.
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsa); });
}

// The Backend type, not the capture argument, picks the output or input openers, since out has a
// different type for each.
template <typename Backend>
static MMRESULT OpenEntry(const DeviceEntry& e, bool capture, const SampleFormat& f, bool query,
                          std::unique_ptr<Backend>& out)
{
    if constexpr (std::is_same_v<Backend, OutputBackend>) {
        switch (e.kind) {
        case DeviceKind::Alsa: return OpenAlsaOutput(e.alsaName, f, query, out);
        // OpenNullOutput takes no query argument, so a query is answered here and out stays empty.
        case DeviceKind::Null: return query ? MMSYSERR_NOERROR : OpenNullOutput(f, out);
        case DeviceKind::Capture: return OpenCaptureOutput(f, query, out);
        }
    } else {
        switch (e.kind) {
        case DeviceKind::Alsa: return OpenAlsaInput(e.alsaName, f, query, out);
        case DeviceKind::Null: return query ? MMSYSERR_NOERROR : OpenNullInput(f, out);
        case DeviceKind::Capture: return OpenCaptureInput(f, query, out);
        }
    }
    (void)capture;
    return MMSYSERR_BADDEVICEID;
}

// Backend and capture must agree: capture picks the list and the settings, Backend picks the
// opener. The code counts on the list's order, with the null device second to last and the capture
// device last. In a list of three these are indexes 1 and 2.
template <typename Backend>
static MMRESULT OpenById(UINT id, bool capture, const SampleFormat& f, bool query, std::unique_ptr<Backend>& out)
{
    SilenceAlsaMessages();
    const auto list = ListDevices(capture);
    if (id != WAVE_MAPPER) {
        if (id >= list.size())
            return MMSYSERR_BADDEVICEID;
        MMRESULT r = OpenEntry(list[id], capture, f, query, out);
        // Device 0 is the system's default output: on a machine where ALSA finds no device it
        // plays into nothing in real time. A device that is there but busy or refuses the
        // format says so, and input never falls back (a recording of nothing would be kept).
        if (id == 0 && !capture && r == MMSYSERR_NODRIVER)
            return OpenEntry(list[list.size() - 2], capture, f, query, out);
        return r;
    }
    // A device named by the setting is final: whatever opening it returns goes back to the caller,
    // with no fall back to the null device.
    if (auto name = Setting("HARMOLITH_MME_DEVICE", u"Device")) {
        // The setting may hold either the product name, compared in UTF-16, or the ALSA name,
        // compared as it was read. The first match in list order wins.
        const std::u16string wide = win::Utf8ToUtf16(*name);
        for (const auto& e : list)
            if (e.product == wide || (e.kind == DeviceKind::Alsa && e.alsaName == *name))
                return OpenEntry(e, capture, f, query, out);
        // Any PCM name ALSA knows, listed or not.
        return OpenEntry(DeviceEntry{DeviceKind::Alsa, *name, {}}, capture, f, query, out);
    }
    // Each direction has its own setting, so playback can go to a file while recording still uses
    // the sound card.
    const char* captureSetting = capture ? "HARMOLITH_MME_CAPTURE_INPUT" : "HARMOLITH_MME_CAPTURE_FILE";
    if (Setting(captureSetting, capture ? u"CaptureInput" : u"CaptureFile"))
        return OpenEntry(list[list.size() - 1], capture, f, query, out);
    MMRESULT r = OpenEntry(list[0], capture, f, query, out);
    // A refused format is reported, so the client can try another one; the null device would hide
    // the refusal. Other failures, a busy device included, go on to the null device, unlike an
    // open by number 0.
    if (r == MMSYSERR_NOERROR || r == WAVERR_BADFORMAT)
        return r;
    // No sound card opens: play into nothing in real time.
    return OpenEntry(list[list.size() - 2], capture, f, query, out);
}

MMRESULT OpenOutputDevice(UINT id, const SampleFormat& f, bool query, std::unique_ptr<OutputBackend>& out)
{
    return OpenById(id, false, f, query, out);
}

MMRESULT OpenInputDevice(UINT id, const SampleFormat& f, bool query, std::unique_ptr<InputBackend>& out)
{
    return OpenById(id, true, f, query, out);
}

// The name buffer must hold MAXPNAMELEN characters, as szPname does. On a bad id neither name nor
// channels is written.
MMRESULT FillCaps(UINT_PTR id, bool capture, WCHAR* name, WORD& channels)
{
    SilenceAlsaMessages();
    std::u16string product;
    // The cast lets both a 32-bit and a sign-extended 64-bit -1 match WAVE_MAPPER.
    if (static_cast<UINT>(id) == WAVE_MAPPER) {
        product = u"Default Device";
    } else {
        const auto list = ListDevices(capture);
        if (id >= list.size())
            return MMSYSERR_BADDEVICEID;
        product = list[id].product;
    }
    std::memset(name, 0, MAXPNAMELEN * sizeof(WCHAR));
    // At most 31 characters are copied over the zeroed buffer, so the last one stays as
    // terminator: a name of 40 characters keeps its first 31.
    std::memcpy(name, product.data(), std::min<size_t>(product.size(), MAXPNAMELEN - 1) * sizeof(WCHAR));
    // Two channels are reported for every device without asking it.
    channels = 2;
    return MMSYSERR_NOERROR;
}

// A size larger than WAVEHDR passes; only a smaller one is refused.
MMRESULT CheckHeader(LPWAVEHDR header, UINT size)
{
    if (!header || size < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

MMRESULT PrepareHeader(LPWAVEHDR header, UINT size)
{
    if (MMRESULT r = CheckHeader(header, size))
        return r;
    // A null data pointer is accepted when the length is 0.
    if (!header->lpData && header->dwBufferLength)
        return MMSYSERR_INVALPARAM;
    // A queued header still belongs to the device, so its flags are left alone. One that is
    // prepared but not queued can be prepared again.
    if (LoadFlags(header) & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    SetFlags(header, WHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT UnprepareHeader(LPWAVEHDR header, UINT size)
{
    if (MMRESULT r = CheckHeader(header, size))
        return r;
    // The client usually frees the buffer after this call, so it must fail while the device may
    // still use the memory. A header that was never prepared succeeds.
    if (LoadFlags(header) & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    SetFlags(header, 0, WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

} // namespace mme

// An unknown code returns before text is written.
MMRESULT waveOutGetErrorTextW(MMRESULT error, LPWSTR text, UINT size) noexcept
{
    // Size 0 is refused first because size - 1 would wrap round to a huge count further down.
    if (!text || size == 0)
        return MMSYSERR_INVALPARAM;
    const char16_t* message = nullptr;
    switch (error) {
    case MMSYSERR_NOERROR: message = u"The command completed successfully."; break;
    case MMSYSERR_ERROR: message = u"The device failed."; break;
    case MMSYSERR_BADDEVICEID: message = u"There is no audio device with this number."; break;
    case MMSYSERR_NOTENABLED: message = u"The device cannot be enabled (its file cannot be opened or written)."; break;
    case MMSYSERR_ALLOCATED: message = u"The device is in use by another program."; break;
    case MMSYSERR_INVALHANDLE: message = u"The device handle is not valid."; break;
    case MMSYSERR_NODRIVER: message = u"The device is not present or not configured."; break;
    case MMSYSERR_NOMEM: message = u"Not enough memory."; break;
    case MMSYSERR_NOTSUPPORTED: message = u"The function is not supported."; break;
    case MMSYSERR_INVALFLAG: message = u"A flag is not valid."; break;
    case MMSYSERR_INVALPARAM: message = u"A parameter is not valid."; break;
    case WAVERR_BADFORMAT: message = u"The device cannot use this audio format."; break;
    case WAVERR_STILLPLAYING: message = u"Buffers are still queued on the device."; break;
    case WAVERR_UNPREPARED: message = u"The buffer has not been prepared."; break;
    case WAVERR_SYNC: message = u"The device is synchronous."; break;
    default: return MMSYSERR_BADERRNUM;
    }
    // Size counts characters, terminator included: with size 8, seven characters of the message
    // and a zero are written, and the cut is not reported.
    const size_t n = std::min<size_t>(std::char_traits<char16_t>::length(message), size - 1);
    std::memcpy(text, message, n * sizeof(WCHAR));
    text[n] = 0;
    return MMSYSERR_NOERROR;
}
