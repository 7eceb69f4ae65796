#pragma once
// UTF-8 <-> UTF-16 at the boundaries where a file format or the program link
// needs UTF-16. Invalid sequences become U+FFFD.

#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// The same for text that may be a file name, which is bytes: a byte that
// starts no valid UTF-8 sequence becomes the lone surrogate U+DC80..U+DCFF
// of its value, and such a lone surrogate becomes that byte again, so every
// name comes back as the same bytes; valid UTF-8 converts as above.
std::u16string Utf8ToUtf16KeepingBytes(std::string_view text);
std::string Utf16ToUtf8KeepingBytes(std::u16string_view text);
// 8-bit text in the Latin-1 code page to UTF-8.
std::string Latin1ToUtf8(std::string_view text);
// ASCII letters in lower case; every other byte, those of UTF-8 sequences
// included, as it is (file extensions are compared this way).
std::string AsciiLower(std::string text);
