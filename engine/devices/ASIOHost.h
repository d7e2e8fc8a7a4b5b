// What the two ASIO device classes share: the list of installed drivers (HKEY_LOCAL_MACHINE
// "software\asio", read once when the engine is loaded), the driver objects shared by the
// device objects that select them, the claim that lets one of them stream, the sample types a
// stream can carry, the channel maps under the client's registry key, and the steps that open
// a stream on a driver.
//
// Thread: the list functions are called from the device objects' client threads; the format
// conversions also run on the driver's thread and allocate nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ComSupport.h"
#include "asio/asio.h"

namespace engine {

// Reads the installed drivers anew (the engine does this once, as it is loaded); entries that
// still hold driver objects are dropped without releasing them.
void BuildASIODriverList();
void FreeASIODriverList();

LONG GetASIODriverCount();
std::u16string GetASIODriverName(LONG index); // empty outside the list
CLSID GetASIODriverClsid(LONG index); // GUID_NULL outside the list
// The shared driver object of the entry, created and initialised by the first holder; each
// holder gives it back with ReleaseASIODriver.
HRESULT AcquireASIODriver(LONG index, IASIO** driver);
void ReleaseASIODriver(IASIO* driver);
// A device's SetDevice: gives back the held driver and acquires the one at index in its
// place (none where that fails).
HRESULT SelectASIODriver(LONG index, IASIO** driver);
bool ClaimASIODriver(LONG index);
void UnclaimASIODriver(LONG index);

// The main window a driver is given at init: the editor's frame, or none.
inline constexpr const char16_t* kMainWindowClass = u"Harmolith:3D006557-73F9-4673-82C7-4A9DD697D6E7";

// How a stream moves one channel's samples: width and float flag of its sample type.
struct ASIOChannelFormat {
    std::int32_t bits = 0;
    bool isFloat = false;
};

// False for a type the engine cannot carry (big-endian types, 21 to 23, outside 16 to 27).
bool ASIOFormatOf(ASIOSampleType type, ASIOChannelFormat* format);
// One channel's half buffer to floats and back. 64-bit float channels are converted.
void ASIOHalfToFloat(const ASIOChannelFormat& format, const void* half, float* dst, std::size_t frames);
void ASIOFloatToHalf(const ASIOChannelFormat& format, const float* src, void* half, std::size_t frames);

// The driver channel of each of `count` internal channels: "SOURCE1".. under
// <registryKey>\Playback\{CLSID} (outputs) or \Recording\{CLSID} (inputs); identity where missing.
std::u16string ASIOChannelMapKey(const std::u16string& registryKey, bool input, REFCLSID driver);
std::vector<std::int32_t> ReadASIOChannelMap(const std::u16string& registryKey, bool input, REFCLSID driver, int count);

// The "[ASIO] " name of a driver for the device lists.
HRESULT ASIODeviceName(LONG index, BSTR* name);

// The modal channel map dialog for the driver at index (dialog 117, engine UI module); S_OK
// whichever button closed it, the module's failure without it.
HRESULT ShowASIOChannelMapDialog(IASIO* driver, REFCLSID clsid, bool input, const std::u16string& key);
// A device's settings dialog: the map dialog for one direction of its held driver under the
// client's key; E_FAIL without a driver, since the dialog asks it for its channels.
HRESULT ShowASIOSettingsDlg(IASIO* driver, LONG index, BSTR registryKey, bool input);

// How long a client waits for a driver that has stopped calling back before it gives up.
inline constexpr DWORD kASIOStallMilliSecs = 5000;

// One 100 ms slice of a client's wait for the buffer switch: waits for event, then adds the
// slice to `stalled` unless `switches` moved past `seen`. False once no switch has come for
// kASIOStallMilliSecs.
bool WaitForASIOSwitch(HANDLE event, const std::atomic<std::uint64_t>& switches, std::uint64_t& seen,
                       DWORD& stalled);
// A reader's wait for recorded audio: once `queue` holds `count` samples they are read into
// `out`; until then `wait` runs one slice of the wait for the next buffer switch and answers
// false when the stream has gone or stalled, which ends the read with E_FAIL.
template <class Queue, class Wait>
HRESULT ReadWhenQueued(std::mutex& lock, Queue& queue, float* out, std::int32_t count, Wait wait)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (queue.GetCount() >= count) {
                queue.Read(out, count);
                return S_OK;
            }
        }
        if (!wait())
            return E_FAIL;
    }
}
// One input channel's half buffer into its place in an interleaved block, through scratch.
void ASIOInputToBlock(const ASIOChannelFormat& format, const void* half, float* scratch, float* block,
                      std::size_t channel, std::size_t channels, std::size_t frames);

// What a driver offers a stream once it runs at the stream's rate.
struct ASIOStreamSetup {
    std::int32_t bufferSize = 0; // the driver's preferred size
    bool outputReady = false; // the driver takes outputReady
    std::int32_t inputs = 0;
    std::int32_t outputs = 0;
};

// Sets the driver to `rate` where it runs at another one, then asks for its preferred buffer
// size, whether it takes outputReady, and its channel counts; E_INVALIDARG where it cannot run
// at the rate.
HRESULT PrepareASIOStream(IASIO* driver, LONG rate, ASIOStreamSetup* setup);
// Appends an input or output buffer for each driver channel of `map`, with its format; false
// at the first channel whose sample type a stream cannot carry.
bool AddASIOBuffers(IASIO* driver, bool input, const std::vector<std::int32_t>& map,
                    std::vector<ASIOBufferInfo>* buffers, std::vector<ASIOChannelFormat>* formats);
// Creates the buffers and starts the driver; false, with no buffers left, where either fails.
bool StartASIOStream(IASIO* driver, std::vector<ASIOBufferInfo>& buffers, std::int32_t bufferSize,
                     ASIOCallbacks* callbacks);

} // namespace engine
