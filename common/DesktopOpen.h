#pragma once
// Opening a folder, a web address or a mail link with the program the
// desktop chooses for it, and what the programs say when nothing opened it.
//
// The desktop's opener ("xdg-open") is started as a child of the program,
// with no descriptor of it but the standard streams, and watched from the
// window thread's event loop, so the window never waits for it. The opener
// ends with a failure when no program takes the target (no file manager, no
// browser, no mail program); it may also wait for the program it started (a
// browser) until that is closed, for hours. So an opener that has not ended
// when the watch ends counts as having opened the target: it runs on, and
// the program reaps it whenever it ends. No other process stands between
// the program and the opener: when the program ends first, nothing of it is
// left but the opener, which the system then takes in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

class QObject;

// What came of an open.
enum class EDesktopOpenResult : int32_t {
    // The opener ended well, or was still running when the watch ended.
    Opened,
    // No opener could be started.
    NoOpener,
    // The opener ended with a failure: no program took the target.
    Failed,
};

// What was to be opened, for the message.
enum class EDesktopTarget : int32_t { Folder, HelpAddress, SupportMail };

// The desktop's opener program, looked up on the path.
inline constexpr const char* kDesktopOpenerName = "xdg-open";
// How long an open is watched.
inline constexpr int kDesktopOpenWatchMs = 10000;

// What the programs say of an open: nothing (empty) when the target was
// opened; else which target could not be opened (strShown: the folder's
// path, the address, the mail address) and why.
std::string DesktopOpenFailureText(EDesktopTarget target, const std::string& strShown, EDesktopOpenResult result);

// An address as it is handed to the opener: characters an address may not
// hold as they stand (blanks, non-ASCII letters) percent-encoded, the rest
// as it is.
std::string EncodeDesktopAddress(const std::string& strAddress);

// The opener used from now on (empty: kDesktopOpenerName on the $PATH of
// each open); the one used before.
std::filesystem::path SetDesktopOpener(const std::filesystem::path& program);

// Starts the opener with strTarget as its one argument (an absolute path or
// an address) and calls pfnDone once, from the window thread's event loop
// (never from within this call), with what came of it: when the opener has
// ended, else after nWatchMs. The watch belongs to pContext: when pContext
// is destroyed first, pfnDone is not called. Only the window thread opens.
void StartDesktopOpen(const std::string& strTarget, QObject* pContext, std::function<void(EDesktopOpenResult)> pfnDone,
    int nWatchMs = kDesktopOpenWatchMs);

// The opens whose watch has not ended yet.
int32_t CountDesktopOpensWatched();

// StartDesktopOpen, then a warning box (ShowMessageBox) with
// DesktopOpenFailureText when the target could not be opened.
void OpenOnDesktop(EDesktopTarget target, const std::string& strTarget, const std::string& strShown, QObject* pContext);
