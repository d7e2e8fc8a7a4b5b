// CString: the wide string class of the framework and the engine, in the shape of
// the MFC/ATL class (UTF-16, counts in code units). Positions out of range clamp as
// the original does (Mid, Left, Right, Delete, Insert); GetAt and SetAt outside the
// string throw std::out_of_range, where the original throws its invalid-argument
// exception.
//
// Formatting passes a CString argument as its character pointer (see WinFormatArg in
// win/strings.h), so s.Format(u"%s", other) works as the code expects.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "win/strings.h"
#include "win/types.h"

class CString {
public:
    using XCHAR = WCHAR;
    using PXSTR = WCHAR*;
    using PCXSTR = const WCHAR*;

    CString() = default;
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString(PCXSTR s) : s_(s ? s : u"") {}
    CString(PCXSTR s, int length)
        : s_(s && length > 0 ? std::u16string(s, static_cast<std::size_t>(length)) : std::u16string())
    {}
    explicit CString(WCHAR ch, int repeat = 1) : s_(repeat > 0 ? static_cast<std::size_t>(repeat) : 0, ch) {}
    CString(std::u16string s) : s_(std::move(s)) {}
    CString(std::u16string_view s) : s_(s) {}
    // Narrow text is UTF-8 (the "ANSI" code page here).
    CString(const char* utf8) : s_(utf8 ? win::Utf8ToUtf16(utf8) : std::u16string()) {}
    static CString FromUtf8(std::string_view utf8) { return CString(win::Utf8ToUtf16(utf8)); }
    std::string ToUtf8() const { return win::Utf16ToUtf8(s_); }

    CString& operator=(PCXSTR s)
    {
        s_ = s ? s : u"";
        return *this;
    }
    CString& operator=(WCHAR ch)
    {
        s_.assign(1, ch);
        return *this;
    }
    CString& operator=(const char* utf8)
    {
        s_ = utf8 ? win::Utf8ToUtf16(utf8) : std::u16string();
        return *this;
    }

    // Access
    int GetLength() const noexcept { return static_cast<int>(s_.size()); }
    bool IsEmpty() const noexcept { return s_.empty(); }
    void Empty() noexcept { s_.clear(); }
    PCXSTR GetString() const noexcept { return s_.c_str(); }
    operator PCXSTR() const noexcept { return s_.c_str(); }
    const std::u16string& str() const noexcept { return s_; }
    std::u16string_view view() const noexcept { return s_; }
    // GetAt(GetLength()) answers the terminating 0.
    WCHAR GetAt(int index) const;
    void SetAt(int index, WCHAR ch);
    WCHAR operator[](int index) const { return GetAt(index); }

    // Buffer access: write at most minLength units (plus the terminator), then call
    // ReleaseBuffer (-1: up to the first 0) before using the string again.
    PXSTR GetBuffer();
    PXSTR GetBuffer(int minLength);
    PXSTR GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    // Building
    CString& operator+=(const CString& s)
    {
        s_ += s.s_;
        return *this;
    }
    CString& operator+=(PCXSTR s)
    {
        if (s)
            s_ += s;
        return *this;
    }
    CString& operator+=(WCHAR ch)
    {
        s_.push_back(ch);
        return *this;
    }
    void Append(PCXSTR s) { *this += s; }
    void Append(PCXSTR s, int length);
    void Append(const CString& s) { s_ += s.s_; }
    void AppendChar(WCHAR ch) { s_.push_back(ch); }
    template <typename... Args> void Format(PCXSTR format, const Args&... args)
    {
        FormatRaw(format, WinFormatArg(args)...);
    }
    template <typename... Args> void AppendFormat(PCXSTR format, const Args&... args)
    {
        AppendFormatRaw(format, WinFormatArg(args)...);
    }
    void FormatV(PCXSTR format, va_list args);
    void AppendFormatV(PCXSTR format, va_list args);
    // The text of string resource `id` (see win/resources.h): from `module`, or from
    // win::ResourceModule() and then every registered table. False (string unchanged)
    // when there is none.
    bool LoadString(UINT id);
    bool LoadString(HINSTANCE module, UINT id);
    // Format with a string resource as the format text; unchanged when it is missing.
    template <typename... Args> void Format(UINT formatId, const Args&... args)
    {
        FormatIdRaw(formatId, WinFormatArg(args)...);
    }

    // Editing; each answers the new length or the count it changed, as in the original.
    int Insert(int index, PCXSTR s);
    int Insert(int index, WCHAR ch);
    int Delete(int index, int count = 1);
    int Remove(WCHAR ch);
    int Replace(WCHAR oldChar, WCHAR newChar);
    int Replace(PCXSTR oldText, PCXSTR newText);
    void Truncate(int length);

    // Extraction
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString SpanIncluding(PCXSTR chars) const;
    CString SpanExcluding(PCXSTR chars) const;
    // Next token after `start` (advanced past it); an empty string and start -1 at the end.
    CString Tokenize(PCXSTR tokens, int& start) const;

    // Searching: -1 when absent.
    int Find(WCHAR ch, int start = 0) const noexcept;
    int Find(PCXSTR sub, int start = 0) const noexcept;
    int ReverseFind(WCHAR ch) const noexcept;
    int FindOneOf(PCXSTR chars) const noexcept;

    // Case and white space
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& Trim();
    CString& Trim(WCHAR ch);
    CString& Trim(PCXSTR chars);
    CString& TrimLeft();
    CString& TrimLeft(WCHAR ch);
    CString& TrimLeft(PCXSTR chars);
    CString& TrimRight();
    CString& TrimRight(WCHAR ch);
    CString& TrimRight(PCXSTR chars);

    // Comparison: ordinal, and ordinal after case folding; <0, 0 or >0.
    int Compare(PCXSTR s) const noexcept;
    int CompareNoCase(PCXSTR s) const noexcept;
    int Collate(PCXSTR s) const noexcept { return Compare(s); }
    int CollateNoCase(PCXSTR s) const noexcept { return CompareNoCase(s); }

private:
    void FormatRaw(PCXSTR format, ...);
    void AppendFormatRaw(PCXSTR format, ...);
    void FormatIdRaw(UINT formatId, ...);

    std::u16string s_;
};

inline const WCHAR* WinFormatArg(const CString& s) noexcept { return s.GetString(); }

using CStringW = CString;

inline CString operator+(const CString& a, const CString& b)
{
    CString r(a);
    r += b;
    return r;
}
inline CString operator+(const CString& a, const WCHAR* b)
{
    CString r(a);
    r += b;
    return r;
}
inline CString operator+(const WCHAR* a, const CString& b)
{
    CString r(a);
    r += b;
    return r;
}
inline CString operator+(const CString& a, WCHAR b)
{
    CString r(a);
    r += b;
    return r;
}
inline CString operator+(WCHAR a, const CString& b)
{
    CString r(a);
    r += b;
    return r;
}

inline bool operator==(const CString& a, const CString& b) noexcept { return a.str() == b.str(); }
inline bool operator==(const CString& a, const WCHAR* b) noexcept { return a.Compare(b) == 0; }
inline bool operator!=(const CString& a, const CString& b) noexcept { return !(a == b); }
inline bool operator!=(const CString& a, const WCHAR* b) noexcept { return !(a == b); }
inline bool operator<(const CString& a, const CString& b) noexcept { return a.Compare(b) < 0; }
inline bool operator>(const CString& a, const CString& b) noexcept { return a.Compare(b) > 0; }
inline bool operator<=(const CString& a, const CString& b) noexcept { return a.Compare(b) <= 0; }
inline bool operator>=(const CString& a, const CString& b) noexcept { return a.Compare(b) >= 0; }
