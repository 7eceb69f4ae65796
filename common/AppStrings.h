#pragma once
// The program's own texts that are looked up by number (the texts of
// message boxes and dialogs that other parts name by id).

#include <cstdint>
#include <string>

inline constexpr uint32_t IDS_APP_TITLE = 101;
inline constexpr uint32_t IDS_SAVING_IMAGE = 731;
inline constexpr uint32_t IDS_TESTING_GPU = 781;
inline constexpr uint32_t IDS_AVX_REQUIRED = 788;

// The text of the id; false, and the output unchanged, when there is none.
bool LoadAppString(uint32_t nId, std::string& strText);

// The format with each "%d" replaced by the number and each "%%" by "%";
// any other "%" stays as it is.
std::string FormatPercentText(const std::string& strFormat, int32_t nValue);
