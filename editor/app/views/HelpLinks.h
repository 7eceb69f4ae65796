#pragma once
// The addresses behind "Help Topic" and "Technical Assistance". Both are
// configuration values (section "Settings": "HelpURL" and "SupportMail"),
// empty by default: the commands then open nothing.
//
// The help address names the page with one explicit placeholder, "{page}";
// every other character of the address is kept as it is (an address may
// well hold zeros of its own, "/v2.0/" or "port 8080").

#include <string>

inline constexpr const char* kHelpPagePlaceholder = "{page}";
// The page name of this program in the help address.
inline constexpr const char* kHelpPageName = "velantrix-editor";

// The help address with its placeholder replaced by the page name; the
// address as it is when it has no placeholder; empty when it is empty.
std::string BuildHelpAddress(const std::string& strTemplate, const std::string& strPage);

// The support mail link: "mailto:" and the address (unless it already
// starts with it), then "?subject=" and "Zerazir " with the version text,
// the subject percent-encoded; empty when the address is empty.
std::string BuildSupportMailLink(const std::string& strAddress, const std::string& strVersion);
