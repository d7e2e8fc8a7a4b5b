/*
 * Splits and joins paths purely as text, without touching the file system. Each operation is one
 * template, instantiated for UTF-8 and UTF-16 by the overloads at the end. Only '/' separates
 * components; a backslash is an ordinary character.
 */
#include "win/path.h"

namespace win {
namespace {

// A name starting with '/' replaces the directory. "a" and "a/" joined with "b" both give "a/b";
// an empty name leaves "a/".
template <typename S, typename V> S Join(V dir, V name)
{
    if (dir.empty() || (!name.empty() && name[0] == '/'))
        return S(name);
    S out(dir);
    if (out.back() != '/')
        out.push_back('/');
    out.append(name);
    return out;
}

template <typename S, typename V> S FileName(V path)
{
    const auto at = path.rfind('/');
    return S(at == V::npos ? path : path.substr(at + 1));
}

template <typename S, typename V> S Directory(V path)
{
    const auto at = path.rfind('/');
    if (at == V::npos)
        return S();
    // The root keeps its slash: "/etc" gives "/", while "a/b" gives "a".
    return S(at == 0 ? path.substr(0, 1) : path.substr(0, at));
}

template <typename S, typename V> S Extension(V path)
{
    // The directory is cut off first, so the dot in "a.b/c" is not taken for an extension.
    // "x.tar.gz" gives ".gz".
    const auto slash = path.rfind('/');
    const V name = slash == V::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == V::npos ? S() : S(name.substr(dot));
}

template <typename S, typename V> S Trailing(V path)
{
    S out(path);
    // An empty path stays empty; adding a slash would turn it into the root.
    if (!out.empty() && out.back() != '/')
        out.push_back('/');
    return out;
}

} // namespace

std::u16string PathJoin(std::u16string_view d, std::u16string_view n) { return Join<std::u16string>(d, n); }
std::string PathJoin(std::string_view d, std::string_view n) { return Join<std::string>(d, n); }
std::u16string FileNamePart(std::u16string_view p) { return FileName<std::u16string>(p); }
std::string FileNamePart(std::string_view p) { return FileName<std::string>(p); }
std::u16string DirectoryPart(std::u16string_view p) { return Directory<std::u16string>(p); }
std::string DirectoryPart(std::string_view p) { return Directory<std::string>(p); }
std::u16string ExtensionPart(std::u16string_view p) { return Extension<std::u16string>(p); }
std::string ExtensionPart(std::string_view p) { return Extension<std::string>(p); }
std::u16string WithTrailingSeparator(std::u16string_view p) { return Trailing<std::u16string>(p); }
std::string WithTrailingSeparator(std::string_view p) { return Trailing<std::string>(p); }

} // namespace win
