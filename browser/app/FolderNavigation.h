#pragma once
// The current folder of the browser and how it changes. Every change of
// folder (path bar, parent, tree, favourites, double click, the folder
// watch) goes through Navigate, which decides whether anything happens,
// works out the parent folder, whether the folder can be shown, and keeps
// the path bar's history of visited folders. The main window carries out
// what it decides: stop the watch, point the views at the folder, start
// the watch again.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct SWatchBatch;

enum class EFolderState {
    Shown, // an existing folder that can be listed
    Missing, // no folder of that name
    Unreadable, // a folder whose entries this user may not read
};

class CFolderNavigation {
public:
    // Whether a path names an existing folder, and whether its entries can
    // be read (tests replace both).
    using FolderTest = std::function<bool(const std::string&)>;

    // Visited folders kept in the path bar's list, newest first.
    static constexpr size_t kMaxHistory = 20;

    CFolderNavigation();
    CFolderNavigation(FolderTest isFolder, FolderTest isReadable);

    // The path without trailing slashes; "/" stays "/".
    static std::string TrimTrailingSlashes(const std::string& strPath);
    // The folder above a trimmed path: the text before its last slash
    // (without trailing slashes; "/" for a folder at the root); empty for
    // "/" and for a path without a slash.
    static std::string ParentOf(const std::string& strPath);

    // Makes the path current. False when nothing changes: the path equals
    // the current folder exactly and that folder exists. Otherwise the
    // watch must stop (its pending changes are dropped), the views show the
    // folder and the watch starts again on it.
    bool Navigate(const std::string& strPath);
    // The current folder counts as gone, so that the next Navigate to it
    // reads it afresh (the folder came back, or changed beyond what its
    // changes could tell).
    void MarkChanged() { m_bExists = false; }

    const std::string& GetFolder() const { return m_strFolder; }
    // Empty when there is none (the root, or a parent that does not exist).
    const std::string& GetParent() const { return m_strParent; }
    bool HasParent() const { return !m_strParent.empty(); }
    bool Exists() const { return m_bExists; }
    EFolderState GetState() const { return m_state; }
    // What the path bar says about a folder that cannot be shown; empty
    // when it is shown.
    std::string GetErrorText() const;
    // Folders shown, newest first, each once.
    const std::vector<std::string>& GetHistory() const { return m_history; }

    // A path typed into the path bar, made absolute: blanks around it
    // dropped, "~" the home folder, a relative path taken from the current
    // folder. Empty for empty text.
    std::string ResolveTypedPath(const std::string& strText, const std::string& strHome) const;

private:
    void Remember(const std::string& strFolder);

    FolderTest m_isFolder;
    FolderTest m_isReadable;
    std::string m_strFolder;
    std::string m_strParent;
    bool m_bExists = false;
    EFolderState m_state = EFolderState::Missing;
    std::vector<std::string> m_history;
};

// What the main window does with one tick of the folder watch.
enum class EWatchTick {
    None, // nothing happened
    Apply, // hand the changes to the views
    Vanished, // the folder is gone: the views empty themselves (changes before it still apply)
    Renavigate, // read the folder afresh (it came back, or the system lost changes)
};
EWatchTick DecideWatchTick(const SWatchBatch& batch);
