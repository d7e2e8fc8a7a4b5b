// Path helpers for '/'-separated Linux paths, where the code joins and splits
// Windows paths at '\'. Registry paths keep '\' and do not use these.
#pragma once

#include <string>
#include <string_view>

namespace win {

// "dir" + "name" -> "dir/name" (one separator); an absolute name or an empty folder
// gives the name itself.
std::u16string PathJoin(std::u16string_view dir, std::u16string_view name);
std::string PathJoin(std::string_view dir, std::string_view name);
// Everything after the last '/' ("" when the path ends in '/').
std::u16string FileNamePart(std::u16string_view path);
std::string FileNamePart(std::string_view path);
// Everything before the last '/' ("/" for a file in the root, "" without a '/').
std::u16string DirectoryPart(std::u16string_view path);
std::string DirectoryPart(std::string_view path);
// The file name's extension from its last '.', dot included ("" without one).
std::u16string ExtensionPart(std::u16string_view path);
std::string ExtensionPart(std::string_view path);
// The path with a trailing '/' (unchanged when it has one or is empty).
std::u16string WithTrailingSeparator(std::u16string_view path);
std::string WithTrailingSeparator(std::string_view path);

} // namespace win
