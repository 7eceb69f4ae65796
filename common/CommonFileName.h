#pragma once
// The name a set of images goes by (a project's title, a batch output).

#include <cstdint>
#include <string>
#include <vector>

// The common name of a set of file names: with one name and bSingle that
// name with its extension; otherwise the names without extension, sorted
// (ASCII case folded), as their common prefix followed by every name's
// remainder, the remainders joined by '_' ("IMG_0001_2_3"). Longer than 80
// characters: the first 80 and "...". No names: empty.
std::string BuildCommonFileName(const std::vector<std::string>& names, bool bSingle);

// Case-insensitive comparison with the ASCII letters A-Z folded to lower case
// (other characters compared by code point): <0, 0, >0.
int32_t CompareNoCase(const std::string& a, const std::string& b);
