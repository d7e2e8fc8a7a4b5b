/*
 * Implements a UTF-16 string class over the standard string s_, with int indexes and lengths as
 * callers pass them. Arguments are mostly clamped or answered with -1 or an empty string; GetAt
 * and SetAt throw instead. Null character sets and comparison texts go through CharSet and count
 * as empty. Formatting, case mapping and string resources come from the win functions, and a
 * buffer handed out by GetBuffer is settled by ReleaseBuffer.
 */
#include "win/cstring.h"

#include <algorithm>
#include <stdexcept>

#include "win/resources.h"

namespace {

bool IsTrimSpace(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x00A0 || c == 0x3000; }

std::u16string_view CharSet(const char16_t* chars) noexcept
{
    return chars ? std::u16string_view(chars) : std::u16string_view();
}

} // namespace

WCHAR CString::GetAt(int index) const
{
    // An index equal to the length is accepted and reads the terminating null through c_str().
    if (index < 0 || index > GetLength())
        throw std::out_of_range("CString::GetAt");
    return s_.c_str()[index];
}

void CString::SetAt(int index, WCHAR ch)
{
    // Stricter than GetAt: the terminator at index GetLength() cannot be overwritten.
    if (index < 0 || index >= GetLength())
        throw std::out_of_range("CString::SetAt");
    s_[static_cast<std::size_t>(index)] = ch;
}

CString::PXSTR CString::GetBuffer() { return s_.data(); }

CString::PXSTR CString::GetBuffer(int minLength)
{
    // Growing fills the new places with nulls and makes them part of the length until
    // ReleaseBuffer cuts it back. A smaller minLength does not shorten the text.
    if (minLength > GetLength())
        s_.resize(static_cast<std::size_t>(minLength));
    return s_.data();
}

CString::PXSTR CString::GetBufferSetLength(int length)
{
    s_.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return s_.data();
}

void CString::ReleaseBuffer(int newLength)
{
    std::size_t n = s_.size();
    // A negative length means "up to the first null": after GetBuffer(10) on "ab" with nothing
    // written, the null at 2 restores length 2. Without a null the full size stays. A given length
    // can shorten the string but not extend it.
    if (newLength < 0) {
        const std::size_t nul = s_.find(u'\0');
        if (nul != std::u16string::npos)
            n = nul;
    } else if (static_cast<std::size_t>(newLength) < n) {
        n = static_cast<std::size_t>(newLength);
    }
    s_.resize(n);
}

void CString::Append(PCXSTR s, int length)
{
    if (!s || length <= 0)
        return;
    std::size_t n = 0;
    // Stops at a null before length is reached, so Append(u"abc", 10) adds three characters and
    // reads nothing past the terminator.
    while (n < static_cast<std::size_t>(length) && s[n])
        ++n;
    s_.append(s, n);
}

void CString::FormatRaw(PCXSTR format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(PCXSTR format, va_list args)
{
    // Built in a separate string, so arguments may point into this string's own text, and a failed
    // format leaves the old value in place.
    std::u16string out;
    if (win::AppendFormatV(out, format, args))
        s_.swap(out);
}

void CString::AppendFormatRaw(PCXSTR format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

void CString::AppendFormatV(PCXSTR format, va_list args) { win::AppendFormatV(s_, format, args); }

int CString::Insert(int index, PCXSTR s)
{
    // Positions outside the text are moved to its nearer end: -5 inserts in front, 99 appends.
    index = std::clamp(index, 0, GetLength());
    if (s)
        s_.insert(static_cast<std::size_t>(index), s);
    return GetLength();
}

int CString::Insert(int index, WCHAR ch)
{
    index = std::clamp(index, 0, GetLength());
    s_.insert(static_cast<std::size_t>(index), 1, ch);
    return GetLength();
}

int CString::Delete(int index, int count)
{
    // A negative index becomes 0 without reducing count, so Delete(-2, 3) removes the first three
    // characters. A count past the end removes up to the end.
    index = std::max(index, 0);
    if (count > 0 && index < GetLength())
        s_.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(count));
    return GetLength();
}

int CString::Remove(WCHAR ch)
{
    const auto before = s_.size();
    s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
    return static_cast<int>(before - s_.size());
}

int CString::Replace(WCHAR oldChar, WCHAR newChar)
{
    int n = 0;
    for (auto& c : s_)
        if (c == oldChar) {
            c = newChar;
            ++n;
        }
    return n;
}

int CString::Replace(PCXSTR oldText, PCXSTR newText)
{
    const std::u16string_view from = CharSet(oldText);
    // An empty search text would match at the same position forever, so it replaces nothing.
    if (from.empty())
        return 0;
    const std::u16string_view to = CharSet(newText);
    std::u16string out;
    int n = 0;
    std::size_t pos = 0;
    // Goes on after the match, not inside it or the replacement: "aaa" with "aa" replaced by "b"
    // gives "ba" and a count of 1.
    for (std::size_t at; (at = s_.find(from, pos)) != std::u16string::npos; pos = at + from.size()) {
        out.append(s_, pos, at - pos);
        out.append(to);
        ++n;
    }
    if (n) {
        out.append(s_, pos, std::u16string::npos);
        s_.swap(out);
    }
    return n;
}

void CString::Truncate(int length)
{
    if (length >= 0 && length < GetLength())
        s_.resize(static_cast<std::size_t>(length));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const
{
    first = std::max(first, 0);
    count = std::max(count, 0);
    // Checked before substr, which throws for a start beyond the end. A count that is too large is
    // cut by substr itself.
    if (first >= GetLength())
        return CString();
    return CString(s_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

CString CString::Left(int count) const
{
    return CString(s_.substr(0, static_cast<std::size_t>(std::clamp(count, 0, GetLength()))));
}

CString CString::Right(int count) const
{
    count = std::clamp(count, 0, GetLength());
    return CString(s_.substr(s_.size() - static_cast<std::size_t>(count)));
}

CString CString::SpanIncluding(PCXSTR chars) const
{
    // When no other character is found n is npos, and substr returns the whole string. An empty
    // set gives an empty result here, but the whole string in SpanExcluding.
    const std::size_t n = s_.find_first_not_of(CharSet(chars));
    return CString(s_.substr(0, n));
}

CString CString::SpanExcluding(PCXSTR chars) const
{
    const std::size_t n = s_.find_first_of(CharSet(chars));
    return CString(s_.substr(0, n));
}

CString CString::Tokenize(PCXSTR tokens, int& start) const
{
    const std::u16string_view set = CharSet(tokens);
    // The caller passes start back in on each call; -1 afterwards marks the end. With "a,,b" and
    // ",", the calls give "a" (start 2), "b" (start 4), then an empty string and -1.
    if (start < 0 || start >= GetLength()) {
        start = -1;
        return CString();
    }
    if (set.empty()) {
        CString r(s_.substr(static_cast<std::size_t>(start)));
        start = GetLength();
        return r;
    }
    // Skips a run of separators, so no empty tokens come from neighbouring ones.
    const std::size_t from = s_.find_first_not_of(set, static_cast<std::size_t>(start));
    if (from == std::u16string::npos) {
        start = -1;
        return CString();
    }
    std::size_t to = s_.find_first_of(set, from);
    if (to == std::u16string::npos)
        to = s_.size();
    start = static_cast<int>(to < s_.size() ? to + 1 : to);
    return CString(s_.substr(from, to - from));
}

int CString::Find(WCHAR ch, int start) const noexcept
{
    if (start < 0 || start > GetLength())
        return -1;
    const std::size_t at = s_.find(ch, static_cast<std::size_t>(start));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(PCXSTR sub, int start) const noexcept
{
    if (!sub || start < 0 || start > GetLength())
        return -1;
    const std::size_t at = s_.find(sub, static_cast<std::size_t>(start));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(WCHAR ch) const noexcept
{
    const std::size_t at = s_.rfind(ch);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(PCXSTR chars) const noexcept
{
    const std::size_t at = s_.find_first_of(CharSet(chars));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

CString& CString::MakeUpper()
{
    for (auto& c : s_)
        c = win::ToUpper(c);
    return *this;
}

CString& CString::MakeLower()
{
    for (auto& c : s_)
        c = win::ToLower(c);
    return *this;
}

CString& CString::MakeReverse()
{
    std::reverse(s_.begin(), s_.end());
    return *this;
}

// The right end goes first, which leaves fewer characters for TrimLeft to move.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(WCHAR ch) { return TrimRight(ch).TrimLeft(ch); }
CString& CString::Trim(PCXSTR chars) { return TrimRight(chars).TrimLeft(chars); }

CString& CString::TrimLeft()
{
    std::size_t i = 0;
    while (i < s_.size() && IsTrimSpace(s_[i]))
        ++i;
    s_.erase(0, i);
    return *this;
}

CString& CString::TrimLeft(WCHAR ch)
{
    std::size_t i = 0;
    while (i < s_.size() && s_[i] == ch)
        ++i;
    s_.erase(0, i);
    return *this;
}

CString& CString::TrimLeft(PCXSTR chars)
{
    // If the whole string consists of these characters i is npos, and erase clears it.
    const std::size_t i = s_.find_first_not_of(CharSet(chars));
    s_.erase(0, i);
    return *this;
}

CString& CString::TrimRight()
{
    std::size_t n = s_.size();
    while (n > 0 && IsTrimSpace(s_[n - 1]))
        --n;
    s_.resize(n);
    return *this;
}

CString& CString::TrimRight(WCHAR ch)
{
    std::size_t n = s_.size();
    while (n > 0 && s_[n - 1] == ch)
        --n;
    s_.resize(n);
    return *this;
}

CString& CString::TrimRight(PCXSTR chars)
{
    const std::u16string_view set = CharSet(chars);
    std::size_t n = s_.size();
    while (n > 0 && set.find(s_[n - 1]) != std::u16string_view::npos)
        --n;
    s_.resize(n);
    return *this;
}

int CString::Compare(PCXSTR s) const noexcept
{
    const int r = std::u16string_view(s_).compare(CharSet(s));
    // Reduces the result to -1, 0 or 1; r = -7 gives 0 - 1 = -1.
    return (r > 0) - (r < 0);
}

int CString::CompareNoCase(PCXSTR s) const noexcept
{
    const int r = win::CompareNoCase(s_, CharSet(s));
    return (r > 0) - (r < 0);
}

bool CString::LoadString(UINT id)
{
    const std::u16string* text = win::FindString(nullptr, id);
    // An unknown id leaves the current text untouched.
    if (!text)
        return false;
    s_ = *text;
    return true;
}

bool CString::LoadString(HINSTANCE module, UINT id)
{
    // A null module is replaced by the program's own before the lookup.
    const std::u16string* text = win::FindString(module ? module : win::ProgramModule(), id);
    if (!text)
        return false;
    s_ = *text;
    return true;
}

void CString::FormatIdRaw(UINT formatId, ...)
{
    const std::u16string* format = win::FindString(nullptr, formatId);
    if (!format)
        return;
    // FormatV works on a copy of its own, independent of the resource table's entry.
    const std::u16string copy = *format;
    va_list args;
    va_start(args, formatId);
    FormatV(copy.c_str(), args);
    va_end(args);
}
