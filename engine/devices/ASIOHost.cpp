/*
 * Keeps one process-wide table of the ASIO drivers found in the registry and lends out one shared,
 * use-counted driver object for each entry. A device acquires a driver by its index in the table,
 * claims the entry before it streams, and then sets the rate, reads the channel map, adds the
 * buffers and starts the driver, in that order. The table is read and changed under g_listLock,
 * while a driver is created and initialised outside it, so a slow driver does not hold up clients
 * of other entries. The sample conversions use only the caller's memory and take no lock, which
 * lets the buffer switch call them.
 */
#include "ASIOHost.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "EngineUi.h"
#include "engine/Converters.h"
#include "shared/Registry.h"
#include "win/module.h"
#include "win/strings.h"
#include "win/threads.h"

namespace engine {

namespace {

// The driver pointer is set exactly while useCount is above zero. A claim needs a driver object
// and ends at the latest with the last release.
struct DriverEntry {
    std::u16string name;
    CLSID clsid{};
    std::int32_t useCount = 0;
    IASIO* driver = nullptr;
    bool claimed = false;
};

// The list is touched from the clients' threads only; the lock keeps two clients that select
// drivers at once from tearing an entry.
std::mutex g_listLock;
// The position in this vector is the driver index that clients pass in.
std::vector<DriverEntry> g_drivers;

// The engine reads the installed drivers as it is loaded.
struct DriverListAtLoad {
    // The lock and the table are defined above this object, so they are constructed before it
    // fills the list and destroyed after it empties it.
    DriverListAtLoad() { BuildASIODriverList(); }
    ~DriverListAtLoad() { FreeASIODriverList(); }
} g_driverListAtLoad;

// Call this with g_listLock held, since it reads the table's size.
bool Inside(LONG index) { return index >= 0 && static_cast<std::size_t>(index) < g_drivers.size(); }

} // namespace

// Gathers the entries in a local list and takes the lock only to move it in, so other threads see
// the old table or the new one, never a half-filled one. Without the registry key the table
// becomes empty.
void BuildASIODriverList()
{
    std::vector<DriverEntry> list;
    CRegistry root;
    if (root.Open(HKEY_LOCAL_MACHINE, u"software\\asio", true) == ERROR_SUCCESS) {
        std::vector<CString> names;
        root.EnumSubKeys(names);
        for (const CString& name : names) {
            std::u16string path = u"software\\asio\\";
            path += static_cast<LPCWSTR>(name);
            CRegistry key;
            // A subkey that cannot be opened is passed over and takes up no index.
            if (key.Open(HKEY_LOCAL_MACHINE, path.c_str(), true) != ERROR_SUCCESS)
                continue;
            const CString text = key.ReadString(u"CLSID", u"");
            DriverEntry e;
            e.name = static_cast<LPCWSTR>(name);
            // Only the braced form names a driver class; a ProgID here is no CLSID.
            if (text.GetLength() == 0 || static_cast<LPCWSTR>(text)[0] != u'{' ||
                FAILED(CLSIDFromString(static_cast<LPCWSTR>(text), &e.clsid)))
                continue;
            // Only accepted entries are added, so the indices have no gaps: with three subkeys of
            // which the second is rejected, the third becomes index 1.
            list.push_back(std::move(e));
        }
    }
    std::lock_guard<std::mutex> lock(g_listLock);
    g_drivers = std::move(list);
}

void FreeASIODriverList()
{
    std::lock_guard<std::mutex> lock(g_listLock);
    g_drivers.clear();
}

LONG GetASIODriverCount()
{
    std::lock_guard<std::mutex> lock(g_listLock);
    return static_cast<LONG>(g_drivers.size());
}

// The name is returned as a copy, so it stays valid after the lock is dropped.
std::u16string GetASIODriverName(LONG index)
{
    std::lock_guard<std::mutex> lock(g_listLock);
    return Inside(index) ? g_drivers[static_cast<std::size_t>(index)].name : std::u16string();
}

CLSID GetASIODriverClsid(LONG index)
{
    std::lock_guard<std::mutex> lock(g_listLock);
    return Inside(index) ? g_drivers[static_cast<std::size_t>(index)].clsid : GUID_NULL;
}

// Looks for an existing object under the lock, creates one without the lock if there is none, then
// takes the lock again to publish it. A successful caller owns one use count and not a COM
// reference, so it must call ReleaseASIODriver and never Release on the pointer. On failure
// *driver is null.
HRESULT AcquireASIODriver(LONG index, IASIO** driver)
{
    if (!driver)
        return E_POINTER;
    *driver = nullptr;
    CLSID clsid{};
    {
        std::lock_guard<std::mutex> lock(g_listLock);
        if (!Inside(index))
            return E_FAIL;
        DriverEntry& e = g_drivers[static_cast<std::size_t>(index)];
        if (e.driver) {
            ++e.useCount;
            *driver = e.driver;
            return S_OK;
        }
        clsid = e.clsid;
    }
    // A driver's interface id is its class id.
    CComPtr<IASIO> created;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, clsid, reinterpret_cast<void**>(&created));
    if (FAILED(hr))
        return hr;
    // Covers a driver that reports success but hands back no object.
    if (!created)
        return E_FAIL;
    // This runs before the object enters the table, so no other client can pick up a driver on
    // which init was not yet called.
    created->init(FindProgramWindow(kMainWindowClass));
    std::lock_guard<std::mutex> lock(g_listLock);
    // The table may have changed while the lock was open. Comparing the class id as well as the
    // range makes sure that the index still means the driver created here.
    if (!Inside(index) || g_drivers[static_cast<std::size_t>(index)].clsid != clsid) {
        created.Release(); // inside the list lock, as the entry is decided
        return E_FAIL;
    }
    DriverEntry& e = g_drivers[static_cast<std::size_t>(index)];
    if (e.driver) {
        // Another client created it meanwhile: share that one.
        created.Release();
    } else {
        e.driver = created.Detach(); // the table holds the driver's reference
    }
    // Counts this caller in both cases, whether its own object was stored or another client's is
    // shared.
    ++e.useCount;
    *driver = e.driver;
    return S_OK;
}

// Finds the entry by its pointer, so the caller needs no index; null or a pointer that is not in
// the table is ignored.
void ReleaseASIODriver(IASIO* driver)
{
    if (!driver)
        return;
    CComPtr<IASIO> last; // released after the list lock
    {
        std::lock_guard<std::mutex> lock(g_listLock);
        for (DriverEntry& e : g_drivers)
            if (e.driver == driver) {
                // With two holders the first release takes the count from 2 to 1 and the driver
                // stays; the second takes it to 0 and empties the entry.
                if (--e.useCount <= 0) {
                    e.useCount = 0;
                    // Attach takes over the table's reference without adding one, so the
                    // destructor of last makes the single matching Release.
                    last.Attach(e.driver);
                    e.driver = nullptr;
                    // Without this the next first holder would find the entry claimed with nobody
                    // left to free it.
                    e.claimed = false;
                }
                break;
            }
    }
}

// The old driver goes back before the new one is acquired, so a sole holder that selects the same
// index again gets a newly created object. *driver must be null or a held driver on entry.
HRESULT SelectASIODriver(LONG index, IASIO** driver)
{
    ReleaseASIODriver(*driver);
    *driver = nullptr;
    return AcquireASIODriver(index, driver);
}

// Succeeds for one caller at a time, and only while some client holds the driver object.
bool ClaimASIODriver(LONG index)
{
    std::lock_guard<std::mutex> lock(g_listLock);
    if (!Inside(index))
        return false;
    DriverEntry& e = g_drivers[static_cast<std::size_t>(index)];
    if (!e.driver || e.claimed)
        return false;
    e.claimed = true;
    return true;
}

// The entry does not record who claimed it, so only the client whose claim succeeded may call
// this. A call from another would free a driver that is still streaming.
void UnclaimASIODriver(LONG index)
{
    std::lock_guard<std::mutex> lock(g_listLock);
    if (Inside(index))
        g_drivers[static_cast<std::size_t>(index)].claimed = false;
}

// The width and float flag set here choose the converter in ASIOHalfToFloat and ASIOFloatToHalf.
// *format is left unwritten when the type is refused.
bool ASIOFormatOf(ASIOSampleType type, ASIOChannelFormat* format)
{
    switch (type) {
    case ASIOSTInt16LSB: *format = {16, false}; return true;
    case ASIOSTInt24LSB: *format = {24, false}; return true;
    case ASIOSTInt32LSB: *format = {32, false}; return true;
    case ASIOSTFloat32LSB: *format = {32, true}; return true;
    case ASIOSTFloat64LSB: *format = {64, true}; return true;
    case ASIOSTInt32LSB16:
    case ASIOSTInt32LSB18:
    case ASIOSTInt32LSB20:
    case ASIOSTInt32LSB24: *format = {32, false}; return true;
    default: return false;
    }
}

void ASIOHalfToFloat(const ASIOChannelFormat& format, const void* half, float* dst, std::size_t frames)
{
    const auto* src = static_cast<const std::uint8_t*>(half);
    if (format.isFloat) {
        if (format.bits == 64) {
            for (std::size_t i = 0; i < frames; ++i) {
                double d;
                // Copying the bytes avoids any demand on the alignment of the driver's buffer.
                std::memcpy(&d, src + 8 * i, 8);
                dst[i] = static_cast<float>(d);
            }
        } else {
            std::memcpy(dst, src, frames * sizeof(float));
        }
    } else if (format.bits > 24) {
        ConvertPcm32ToFloat(src, frames, dst);
    } else if (format.bits > 16) {
        ConvertPcm24ToFloat(src, frames, dst);
    } else if (format.bits > 8) {
        ConvertPcm16ToFloat(src, frames, dst);
    } else {
        ConvertPcm8ToFloat(src, frames, dst);
    }
}

void ASIOFloatToHalf(const ASIOChannelFormat& format, const float* src, void* half, std::size_t frames)
{
    auto* dst = static_cast<std::uint8_t*>(half);
    if (format.isFloat) {
        if (format.bits == 64) {
            for (std::size_t i = 0; i < frames; ++i) {
                // Widening a float to a double is exact, so this direction loses nothing.
                const double d = src[i];
                std::memcpy(dst + 8 * i, &d, 8);
            }
        } else {
            std::memcpy(dst, src, frames * sizeof(float));
        }
    } else if (format.bits > 24) {
        ConvertFloatToPcm32(src, frames, dst);
    } else if (format.bits > 16) {
        ConvertFloatToPcm24(src, frames, dst);
    } else if (format.bits > 8) {
        ConvertFloatToPcm16(src, frames, dst);
    } else {
        ConvertFloatToPcm8(src, frames, dst);
    }
}

std::u16string ASIOChannelMapKey(const std::u16string& registryKey, bool input, REFCLSID driver)
{
    // The braced form of a GUID takes 38 characters and a terminator, which fits in 40.
    OLECHAR clsid[40]{};
    StringFromGUID2(driver, clsid, 40);
    return registryKey + (input ? u"\\Recording\\" : u"\\Playback\\") + clsid;
}

std::vector<std::int32_t> ReadASIOChannelMap(const std::u16string& registryKey, bool input, REFCLSID driver, int count)
{
    // A negative count is treated as zero and gives an empty map.
    std::vector<std::int32_t> map(static_cast<std::size_t>(count > 0 ? count : 0));
    CRegistry key;
    const bool open =
        key.Open(HKEY_CURRENT_USER, ASIOChannelMapKey(registryKey, input, driver).c_str(), true) == ERROR_SUCCESS;
    for (int i = 0; i < count; ++i) {
        char16_t name[32];
        // The value names count from 1 and the channels from 0, so a missing SOURCE1 gives channel
        // 0 and a missing SOURCE2 gives channel 1.
        swprintf(name, 32, u"SOURCE%d", i + 1);
        map[static_cast<std::size_t>(i)] =
            open ? static_cast<std::int32_t>(key.ReadDword(name, static_cast<DWORD>(i))) : i;
    }
    return map;
}

HRESULT PrepareASIOStream(IASIO* driver, LONG rate, ASIOStreamSetup* setup)
{
    ASIOSampleRate current = 0;
    driver->getSampleRate(&current);
    // A driver already at the wanted rate is left alone; otherwise it is asked whether it can run
    // at the rate before it is told to.
    if (current != static_cast<double>(rate) &&
        (driver->canSampleRate(rate) != ASE_OK || driver->setSampleRate(rate) != ASE_OK))
        return E_INVALIDARG;
    std::int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
    setup->bufferSize = preferred;
    setup->outputReady = driver->outputReady() == ASE_OK;
    setup->inputs = 0;
    setup->outputs = 0;
    driver->getChannels(&setup->inputs, &setup->outputs);
    return S_OK;
}

// Both vectors grow together, so the same index names a channel's buffer and its format. After a
// false return the channels added so far are still in them, and the caller must discard them.
bool AddASIOBuffers(IASIO* driver, bool input, const std::vector<std::int32_t>& map,
                    std::vector<ASIOBufferInfo>* buffers, std::vector<ASIOChannelFormat>* formats)
{
    for (const std::int32_t channel : map) {
        ASIOBufferInfo b{};
        b.isInput = input ? ASIOTrue : ASIOFalse;
        b.channelNum = channel;
        ASIOChannelInfo info{};
        info.channel = b.channelNum;
        info.isInput = b.isInput;
        driver->getChannelInfo(&info);
        ASIOChannelFormat format;
        if (!ASIOFormatOf(info.type, &format))
            return false;
        buffers->push_back(b);
        formats->push_back(format);
    }
    return true;
}

// createBuffers writes the two half-buffer pointers into each entry, and the driver keeps the
// address of callbacks, so that structure must outlive the stream.
bool StartASIOStream(IASIO* driver, std::vector<ASIOBufferInfo>& buffers, std::int32_t bufferSize,
                     ASIOCallbacks* callbacks)
{
    if (driver->createBuffers(buffers.data(), static_cast<std::int32_t>(buffers.size()), bufferSize, callbacks) !=
        ASE_OK)
        return false;
    if (driver->start() != ASE_OK) {
        driver->disposeBuffers();
        return false;
    }
    return true;
}

bool WaitForASIOSwitch(HANDLE event, const std::atomic<std::uint64_t>& switches, std::uint64_t& seen,
                       DWORD& stalled)
{
    constexpr DWORD kSlice = 100;
    // The result is not needed: the switch counter alone decides whether the driver is still
    // running, not what ended the wait.
    WaitForSingleObject(event, kSlice);
    const std::uint64_t now = switches.load();
    // A full slice is added even if the wait ended early. With the limit of 5000, 49 slices
    // without a switch reach 4900 and go on, and the 50th gives up; one switch in between starts
    // again from 0.
    stalled = now != seen ? 0 : stalled + kSlice;
    seen = now;
    return stalled < kASIOStallMilliSecs;
}

void ASIOInputToBlock(const ASIOChannelFormat& format, const void* half, float* scratch, float* block,
                      std::size_t channel, std::size_t channels, std::size_t frames)
{
    ASIOHalfToFloat(format, half, scratch, frames);
    // Sample k of a channel lands at k * channels + channel: in a stereo block, sample 3 of
    // channel 1 goes to index 7. scratch needs room for frames floats and block for frames *
    // channels.
    for (std::size_t k = 0; k < frames; ++k)
        block[k * channels + channel] = scratch[k];
}

HRESULT ASIODeviceName(LONG index, BSTR* name)
{
    if (!name)
        return E_POINTER;
    // An index outside the list yields an empty name, so the result is then the prefix alone.
    const std::u16string text = u"[ASIO] " + GetASIODriverName(index);
    *name = SysAllocString(text.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
}


HRESULT ShowASIOChannelMapDialog(IASIO* driver, REFCLSID clsid, bool input, const std::u16string& key)
{
    if (!driver)
        return E_FAIL;
    AsioChannelMapSettings map{driver, clsid, input, key};
    const HRESULT hr = ShowSettings(0, map);
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT ShowASIOSettingsDlg(IASIO* driver, LONG index, BSTR registryKey, bool input)
{
    if (!driver)
        return E_FAIL;
    const CLSID clsid = GetASIODriverClsid(index);
    // A null key must be caught here, because a string cannot be constructed from a null pointer.
    const std::u16string key = registryKey ? std::u16string(registryKey) : std::u16string();
    return ShowASIOChannelMapDialog(driver, clsid, input, ASIOChannelMapKey(key, input, clsid));
}

} // namespace engine
