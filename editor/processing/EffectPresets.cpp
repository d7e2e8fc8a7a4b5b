/*
 * Turns an effect's state into bytes and keeps them under a name, either in a registry value or in
 * a file whose path the value holds. Saving runs MakeState, picks the place by size and sets the
 * value last, once a file it names is complete. Loading goes the other way: PresetNames turns an
 * index into a name, ReadPresetValue fetches the bytes from either place and ApplyState feeds them
 * to the effect. Nothing is cached between calls, so the registry key and the preset folder are
 * the only shared state.
 */
#include "EffectPresets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "ProcessingResources.h"
#include "app/RegistryLayout.h"
#include "afx/afxwin.h"
#include "afx/afxcmn.h"
#include "com/atl/base.h"
#include "VSTHost.h"
#include "com/persist.h"
#include "com/stream.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace presets {

namespace {

// Null when unk is null or does not answer iid; otherwise the result holds the reference
// QueryInterface added. T must be the interface iid names, as the cast checks nothing.
template <class T> CComPtr<T> Query(IUnknown* unk, REFIID iid)
{
    CComPtr<T> p;
    if (unk)
        unk->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
}

std::string Utf8(const CString& s) { return win::Utf16ToUtf8(s.GetString()); }

// Creates the key when it is absent, so merely listing presets can leave an empty key behind. Null
// on failure; otherwise the caller must close the handle.
HKEY OpenKey(const CString& path)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return nullptr;
    return key;
}

// The value's type and bytes; false when there is no such value.
bool QueryValue(HKEY key, const CString& name, DWORD& type, std::vector<BYTE>& data)
{
    DWORD size = 0;
    type = REG_NONE;
    // The first call passes no buffer and only asks for type and size. An empty name is passed as
    // null, which stands for the key's default value.
    if (RegQueryValueExW(key, name.IsEmpty() ? nullptr : name.GetString(), nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
        return false;
    data.assign(size, 0);
    if (size && RegQueryValueExW(key, name.IsEmpty() ? nullptr : name.GetString(), nullptr, &type, data.data(),
                                 &size) != ERROR_SUCCESS)
        return false;
    data.resize(size);
    return true;
}

// Reads two bytes per character, ignoring an odd last byte, and strips the stored terminators: 12
// bytes holding "5.pre" and its null give 6 units, then 5 characters.
CString StringOf(const std::vector<BYTE>& data)
{
    std::u16string s(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
    while (!s.empty() && s.back() == 0)
        s.pop_back();
    return CString(s.c_str());
}

// A path inside the preset folder naming a regular file (not a link).
bool IsOwnPresetFile(const CString& path)
{
    std::string p = Utf8(path);
    std::string folder = Utf8(PresetFolder());
    if (p.size() <= folder.size() + 1 || p.compare(0, folder.size(), folder) != 0 || p[folder.size()] != '/')
        return false;
    // A second slash after the folder is refused, so "7.pre" directly inside passes while
    // "sub/7.pre" and "../7.pre" do not.
    if (p.find('/', folder.size() + 1) != std::string::npos)
        return false;
    std::string leaf = p.substr(folder.size() + 1);
    if (leaf == "." || leaf == "..")
        return false;
    // lstat describes the entry itself, so a link fails the S_ISREG test even when its target is a
    // regular file.
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// write may take only part of the bytes or be interrupted by a signal, so the loop resumes at
// done. The fsync comes before success is reported, so that no value or rename refers to data that
// is still unwritten.
bool WriteAll(int fd, const std::vector<BYTE>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// A new "N.pre" made exclusively in the preset folder; empty when none could be made.
CString CreatePresetFile(const std::vector<BYTE>& bytes)
{
    std::string folder = Utf8(PresetFolder());
    std::random_device seed;
    std::mt19937 gen(seed());
    std::uniform_int_distribution<int> number(0, 32767);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path = folder + "/" + std::to_string(number(gen)) + ".pre";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            // Only a name already taken is worth another draw; a different error would most likely
            // repeat, so it ends the search.
            if (errno == EEXIST)
                continue;
            return CString();
        }
        bool ok = WriteAll(fd, bytes);
        ::close(fd);
        if (!ok) {
            ::unlink(path.c_str());
            return CString();
        }
        return CString(win::Utf8ToUtf16(path).c_str());
    }
    return CString();
}

// Rewrites a preset file of ours through a temporary file renamed over it.
bool RewritePresetFile(const CString& path, const std::vector<BYTE>& bytes)
{
    std::string p = Utf8(path);
    // The temporary file is made in the target's own folder because rename cannot cross file
    // systems. Until the rename the old preset stays whole, so a failed write loses nothing.
    std::string folder = p.substr(0, p.rfind('/'));
    std::string tmp = folder + "/.preset.XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back(0);
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes);
    ::close(fd);
    if (!ok || ::rename(name.data(), p.c_str()) != 0) {
        ::unlink(name.data());
        return false;
    }
    return true;
}

// The bytes of a regular file of bounded size; false for anything else.
bool ReadPresetFile(const CString& path, std::vector<BYTE>& out)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. Type and size are then
    // checked on the descriptor, so they describe the very file being read.
    int fd = ::open(Utf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kFileLimit) {
        ::close(fd);
        return false;
    }
    out.clear();
    BYTE piece[2048];
    for (;;) {
        ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.insert(out.end(), piece, piece + n);
        // Checked again here because the file may grow after fstat.
        if (out.size() > kFileLimit) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

} // namespace

// Both parts go into one memory stream back to back, with no length or marker between them, so
// their order here is the format ApplyState relies on. An effect that answers neither interface
// gives an empty state.
std::vector<BYTE> MakeState(IUnknown* effect)
{
    std::vector<BYTE> bytes;
    CComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream)
        return bytes;
    if (CComPtr<IPersistStream> p = Query<IPersistStream>(effect, IID_IPersistStream)) {
        p->Save(stream, TRUE);
        p.Release();
    }
    if (CComPtr<IAudioTransform> t = Query<IAudioTransform>(effect, IID_IAudioTransform)) {
        t->WriteToStream(stream);
        t.Release();
    }
    STATSTG st{};
    // Writing left the position at the end, so the stream is rewound before reading; the last
    // resize keeps only the bytes actually delivered.
    LARGE_INTEGER zero{};
    if (SUCCEEDED(stream->Stat(&st, STATFLAG_NONAME)) && SUCCEEDED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) {
        bytes.resize(static_cast<size_t>(st.cbSize.QuadPart));
        ULONG read = 0;
        if (!bytes.empty())
            stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
        bytes.resize(read);
    }
    stream.Release();
    return bytes;
}

void ApplyState(IUnknown* effect, const std::vector<BYTE>& state)
{
    CComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream)
        return;
    ULONG written = 0;
    if (!state.empty())
        stream->Write(state.data(), static_cast<ULONG>(state.size()), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    // Load must consume exactly what Save wrote, since ReadFromStream continues from wherever it
    // stops.
    if (CComPtr<IPersistStream> p = Query<IPersistStream>(effect, IID_IPersistStream)) {
        p->Load(stream);
        p.Release();
    }
    if (CComPtr<IAudioTransform> t = Query<IAudioTransform>(effect, IID_IAudioTransform)) {
        t->ReadFromStream(stream);
        t.Release();
    }
    stream.Release();
}

CString KeyName(REFCLSID clsid)
{
    LPOLESTR s = nullptr;
    if (FAILED(StringFromCLSID(clsid, &s)) || !s)
        return CString();
    CString k(s);
    // StringFromCLSID allocates with the COM task allocator, so the string is freed here once k
    // has its copy.
    CoTaskMemFree(s);
    return k;
}

CString VstKeyName(LONG plugInId) { return CString(win::Utf8ToUtf16("VST" + std::to_string(plugInId)).c_str()); }

CString PresetFolder()
{
    CString folder = harmolith::JoinPath(harmolith::GetAppDataFolder(), u"Harmolith Lumen Edition");
    ::mkdir(Utf8(folder).c_str(), 0700);
    return folder;
}

CString LastSettingsRoot() { return CString(harmolith::kRegistryRoot) + kLastSettingsTail; }

bool SavePreset(const CString& root, const CString& key, const CString& name, IUnknown* effect, bool overwrite,
                CWnd* parent)
{
    HKEY k = OpenKey(root + key);
    if (!k)
        return false;
    DWORD type = REG_NONE;
    std::vector<BYTE> old;
    // Looked up even with overwrite on, because the old type and data may name a file that can be
    // written again.
    bool exists = QueryValue(k, name, type, old);
    if (exists && !overwrite) {
        CString text = AfxLoadString(IDS_PRESET_EXISTS);
        HWND owner = parent ? parent->GetSafeHwnd() : nullptr;
        if (::MessageBoxW(owner, text, AfxGetAppName(), MB_YESNO | MB_ICONQUESTION) != IDYES) {
            RegCloseKey(k);
            return false;
        }
    }
    std::vector<BYTE> state = MakeState(effect);
    LPCWSTR valueName = name.IsEmpty() ? nullptr : name.GetString();
    LSTATUS st = ERROR_SUCCESS;
    // A state of 256 bytes still fits the value; 257 bytes go to a file.
    if (state.size() > kRegistryLimit) {
        CString path;
        // The file a value already names is written again, when it is one of ours.
        if (exists && type == REG_SZ) {
            CString named = StringOf(old);
            if (IsOwnPresetFile(named) && RewritePresetFile(named, state))
                path = named;
        }
        // Reached for a new name, for a value that held binary data, and when the named file is
        // not ours or could not be rewritten.
        if (path.IsEmpty())
            path = CreatePresetFile(state);
        if (path.IsEmpty()) {
            RegCloseKey(k);
            return false;
        }
        // The size is in bytes and includes the terminator: a path of 30 characters is stored as
        // 62 bytes.
        st = RegSetValueExW(k, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.GetString()),
                            static_cast<DWORD>((path.GetLength() + 1) * sizeof(WCHAR)));
    } else {
        st = RegSetValueExW(k, valueName, 0, REG_BINARY, state.data(), static_cast<DWORD>(state.size()));
    }
    RegCloseKey(k);
    return st == ERROR_SUCCESS;
}

bool ReadPresetValue(DWORD type, const BYTE* data, DWORD size, std::vector<BYTE>& state)
{
    state.clear();
    if (type == REG_BINARY) {
        // The same bound SavePreset uses, so a longer binary value cannot have come from it.
        if (size > kRegistryLimit)
            return false;
        state.assign(data, data + size);
        return true;
    }
    if (type == REG_SZ) {
        std::vector<BYTE> v(data, data + size);
        return ReadPresetFile(StringOf(v), state);
    }
    return false;
}

bool LoadPreset(const CString& root, const CString& key, DWORD index, IUnknown* effect)
{
    // The index is resolved by a fresh enumeration, so it fits only while no preset has been added
    // or removed since the caller's list was filled.
    std::vector<CString> names = PresetNames(root, key);
    if (index >= names.size())
        return false;
    HKEY k = OpenKey(root + key);
    if (!k)
        return false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool found = QueryValue(k, names[index], type, data);
    RegCloseKey(k);
    std::vector<BYTE> state;
    if (!found || !ReadPresetValue(type, data.data(), static_cast<DWORD>(data.size()), state))
        return false;
    // Reached only once the whole state is in memory, so a refused value or an unreadable file
    // never touches the effect.
    ApplyState(effect, state);
    return true;
}

void RemovePreset(const CString& root, const CString& key, const CString& name)
{
    HKEY k = OpenKey(root + key);
    if (!k)
        return;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    // The file is handled first, while the value still tells its path. A path outside the preset
    // folder is left alone and just the value goes.
    if (QueryValue(k, name, type, data) && type == REG_SZ) {
        CString path = StringOf(data);
        if (IsOwnPresetFile(path))
            ::unlink(Utf8(path).c_str());
    }
    RegDeleteValueW(k, name.IsEmpty() ? nullptr : name.GetString());
    RegCloseKey(k);
}

std::vector<CString> PresetNames(const CString& root, const CString& key)
{
    std::vector<CString> names;
    HKEY k = OpenKey(root + key);
    if (!k)
        return names;
    for (DWORD i = 0;; ++i) {
        // Room for 256 characters and the terminator. len is set again on each turn because the
        // call overwrites it with the length found.
        WCHAR name[257] = {};
        DWORD len = 257;
        if (RegEnumValueW(k, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name);
    }
    RegCloseKey(k);
    return names;
}

int FillPresetList(CComboBox& combo, IUnknown* effect, const CString& root, const CString& key)
{
    combo.ResetContent();
    int builtIn = 0;
    CString rom = AfxLoadString(IDS_PRESET_ROM), user = AfxLoadString(IDS_PRESET_USER);
    if (CComPtr<IVSTPlugInHost> vst = Query<IVSTPlugInHost>(effect, IID_IVSTPlugInHost)) {
        LONG count = 0;
        // The cap of 10000 keeps a wrong count from the plug-in from flooding the box.
        if (SUCCEEDED(vst->GetProgramCount(&count)))
            for (LONG i = 0; i < count && i < 10000; ++i) {
                CComBSTR name;
                vst->GetProgramName(i, &name);
                CString shown = name && *name.m_str ? CString(name.m_str) : CString();
                name.Empty();
                // A program without a name gets its number counted from one, so index 0 is shown
                // as "[ROM] Init 1".
                if (shown.IsEmpty()) {
                    shown = AfxLoadString(IDS_INIT_PROGRAM);
                    shown.Replace(u"%d", CString(win::Utf8ToUtf16(std::to_string(i + 1)).c_str()));
                }
                combo.AddString(rom + u" " + shown);
                ++builtIn;
            }
        vst.Release();
    } else if (CComPtr<IStaticFilterPreset> p = Query<IStaticFilterPreset>(effect, IID_IStaticFilterPreset)) {
        LONG count = 0;
        if (SUCCEEDED(p->GetPresetCount(&count)))
            for (LONG i = 0; i < count && i < 10000; ++i) {
                WCHAR name[100] = {};
                p->GetPresetName(i, name, 100);
                // Terminates the text even if the effect filled all 100 characters.
                name[99] = 0;
                combo.AddString(rom + u" " + name);
                ++builtIn;
            }
        p.Release();
    }
    // User presets follow in enumeration order, so in an unsorted box a position minus the
    // returned count is the index LoadPreset takes: with 8 built-in entries, position 10 is preset
    // 2.
    for (const CString& n : PresetNames(root, key))
        combo.AddString(user + u" " + n);
    return builtIn;
}

} // namespace presets
