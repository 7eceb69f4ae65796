#pragma once
// The name a set of images goes by (a project's title, a batch output).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The common name of a set of file names: with one name and bSingle that
// name with its extension; otherwise the names without extension, sorted
// (ASCII case folded), as their common prefix followed by every name's
// remainder, the remainders joined by '_' ("IMG_0001_2_3"). Longer than 80
// characters: the first 80 and "...". No names: empty.
std::string BuildCommonFileName(const std::vector<std::string>& names, bool bSingle);

// Whether the text after the last dot of the name's last path part is the
// extension of an image file the programs list (JPEG, TIFF, PNG, BMP, GIF
// and the camera-raw types), in any case.
bool HasImageExtension(const std::string& strName);
// The name without its image extension; any other name as it is, so a dot
// that does not start an image extension ("0_A_1_B..._HDR", "warm.look")
// stays part of the name.
std::string WithoutImageExtension(const std::string& strName);

// The name a save writes for a chosen or offered name of a file type: the
// name as it is when its last path part ends in one of the type's extensions
// (given without their dot, compared in any case) after some other text;
// otherwise the name with the first of them appended after a dot, whatever
// other dots it holds ("2024.05.01 Sunset_HDR" gets ".vxh", "shot.jpg" as a
// project "shot.jpg.vxh", "A_B..." "A_B....tif"). An empty list, or a name
// whose last part is empty (a folder), leaves the name as it is.
std::string NameWithTypeExtension(const std::string& strName, const std::vector<std::string>& extensions);

// The question asked before a save replaces a file: "<name> already
// exists.\nDo you want to replace it?", with the file's name alone.
std::string ReplaceFileQuestion(const std::string& strPath);

// Case-insensitive comparison with the ASCII letters A-Z folded to lower case
// (other characters compared by code point): <0, 0, >0.
int32_t CompareNoCase(std::string_view a, std::string_view b);

// Why the text cannot be part of a file name (a suffix added to names): the
// reason when it holds "/" or a null character; empty when it can.
std::string FileNamePartFault(const std::string& strText);
