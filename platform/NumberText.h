#pragma once
// Numbers as text for files, pipes, command lines, the settings store and
// the program link. The programs run in the user's locale, whose decimal
// mark may be a comma; these texts are the same in every locale
// (std::to_chars, std::from_chars), and a text is read to its end or not at
// all. Texts only shown to the user may follow the locale instead.

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

template <typename T>
concept NumberTextType = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

// The shortest text that reads back to the same value: "0.4", "1e-07",
// "-3", "inf".
template <NumberTextType T> std::string NumberText(T value)
{
    char sz[64];
    const std::to_chars_result result = std::to_chars(sz, sz + sizeof sz, value);
    return std::string(sz, result.ptr);
}

// The value with exactly nDecimals digits after the point ("0.500000").
template <NumberTextType T>
requires std::is_floating_point_v<T> std::string FixedNumberText(T value, int nDecimals)
{
    char sz[400];
    const std::to_chars_result result = std::to_chars(sz, sz + sizeof sz, value, std::chars_format::fixed, nDecimals);
    return result.ec == std::errc() ? std::string(sz, result.ptr) : NumberText(value);
}

// Reads the whole of strText as one number: true and the value, or false
// and value untouched when the text is empty, holds anything beside the
// number (blanks, a '+', a second number, a comma as the decimal mark), or
// names a number the type cannot hold. Integers are read in nBase; a
// floating-point text is decimal (an exponent allowed) and finite.
template <NumberTextType T> bool ReadNumber(std::string_view strText, T& value, int nBase = 10)
{
    const char* pBegin = strText.data();
    const char* pEnd = pBegin + strText.size();
    T read {};
    std::from_chars_result result {};
    if constexpr (std::is_floating_point_v<T>)
        result = std::from_chars(pBegin, pEnd, read, std::chars_format::general);
    else
        result = std::from_chars(pBegin, pEnd, read, nBase);
    if (strText.empty() || result.ec != std::errc() || result.ptr != pEnd)
        return false;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(read))
            return false;
    }
    value = read;
    return true;
}
