#pragma once
// The browser's project document: the project's own file, whether the
// project changed since it was last read or written, and New, Open and Save
// over the items the project view shows and the settings' folder and batch
// text (the ".vxp" layout is ExplorerProjectFile.h).
//
// The document's name is only ever the name of a project file: opening any
// other path only shows that path's folder, and the project keeps the name
// it had, so that a later Save never writes a project over a picture. A
// project saved under a name without the project extension gets it.
//
// The items belong to the view: it installs the three functions below
// (tests give a list of their own).

#include "browser/app/CExplorerSettings.h"
#include "browser/app/ExplorerProjectFile.h"
#include "thumbs/GroupListOps.h"

#include <functional>
#include <string>

class CExplorerDoc {
public:
    // The name of an untitled project.
    static constexpr const char* kUntitledName = "Velantrix";

    explicit CExplorerDoc(CExplorerSettings& settings);

    // The project's rows, a replacement of them, and new row items.
    std::function<const GroupRows&()> pfnGetItems;
    std::function<void(GroupRows)> pfnReplaceItems;
    GroupFactory pfnCreateItem;

    enum class EOpen {
        Opened, // the project was read: items, folder and batch text replaced
        Navigate, // not a project: only its folder is to be shown
        Failed, // the project could not be read; nothing changed
    };
    struct SOpenResult {
        EOpen eResult = EOpen::Failed;
        // Navigate: the folder to show.
        std::string strFolder;
        // Failed: why.
        std::string strError;
    };

    // A project file as read, before it replaces the open project.
    struct SReadProject {
        EProjectRead eRead = EProjectRead::Unreadable;
        // Unreadable: the errno of why.
        int nError = 0;
        SExplorerProject project;
    };

    // A new, untitled, unmodified project without items.
    void OnNewDocument();
    // Opens a path at once: ReadProjectFile, then ApplyRead.
    SOpenResult OnOpenDocument(const std::string& strPath);
    // Reads a project file into new items (from create, or plain group
    // items); touches nothing of the document, so any thread may run it.
    static SReadProject ReadProjectFile(const std::string& strPath, const GroupFactory& create);
    // A project read from strPath replaces the open one (items, folder,
    // batch text, name); a failed read changes nothing and says why.
    SOpenResult ApplyRead(const std::string& strPath, SReadProject read);
    // Writes the project to strPath (the project extension added when it is
    // missing); on success the document takes that name and is unmodified.
    // False with the reason in *pError.
    bool OnSaveDocument(const std::string& strPath, std::string* pError = nullptr);

    // The project file; empty while untitled.
    const std::string& GetPathName() const { return m_strPathName; }
    // The project file's name, or kUntitledName.
    std::string GetTitle() const;
    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool bModified = true) { m_bModified = bModified; }

    // The file a project chosen as strPath is written to: the name with the
    // project extension exactly once, whatever other dots it holds.
    static std::string ProjectFileFor(const std::string& strPath);

private:
    CExplorerSettings& m_settings;
    std::string m_strPathName;
    bool m_bModified = false;
};
