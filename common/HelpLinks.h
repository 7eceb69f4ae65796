#pragma once
// The addresses behind "Help Topic" and "Technical Assistance", for both
// programs. Both are configuration values of the program's settings
// (section "Settings": "HelpURL" and "SupportMail"), empty by default.
//
// The help address names the page with one explicit placeholder, "{page}";
// every other character of the address is kept as it is (an address may
// well hold zeros of its own, "/v2.0/" or "port 8080").

#include <filesystem>
#include <string>

inline constexpr const char* kHelpLinksSection = "Settings";
inline constexpr const char* kHelpAddressEntry = "HelpURL";
inline constexpr const char* kSupportMailEntry = "SupportMail";
inline constexpr const char* kHelpPagePlaceholder = "{page}";
// Each program's page name in the help address and product name in the
// support mail's subject.
inline constexpr const char* kEditorHelpPage = "velantrix-editor";
inline constexpr const char* kEditorMailProduct = "Zerazir";
inline constexpr const char* kExplorerHelpPage = "velantrix-diravura";
inline constexpr const char* kExplorerMailProduct = "Diravura";

// What Help Topic and Technical Assistance say while their address is empty:
// which setting to fill, in whose settings (strProgram: "editor",
// "browser") and, when settingsFile is given, where: the section and the
// settings file.
std::string NoHelpAddressText(const std::string& strProgram, const std::filesystem::path& settingsFile);
std::string NoSupportAddressText(const std::string& strProgram, const std::filesystem::path& settingsFile);

// The help address with its placeholder replaced by the page name; the
// address as it is when it has no placeholder; empty when it is empty.
std::string BuildHelpAddress(const std::string& strTemplate, const std::string& strPage);

// The support mail link: "mailto:" and the address (unless it already
// starts with it), then "?subject=" and the product name, a space and the
// version text, the subject percent-encoded; empty when the address is
// empty.
std::string BuildSupportMailLink(
    const std::string& strAddress, const std::string& strProduct, const std::string& strVersion);
