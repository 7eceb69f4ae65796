#pragma once
// A file name on Linux is bytes, and not every name is UTF-8: a camera, an
// old archive or another system can give one with bytes that are no text,
// or with a line feed. Qt holds text as UTF-16 and replaces such bytes when
// it converts; these carry a name through Qt's strings, file addresses and
// file chooser as the same bytes.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <string>
#include <string_view>
#include <vector>

// The name as text: valid UTF-8 as its characters, every other byte as the
// lone surrogate U+DC80..U+DCFF of its value, which PathFromQString turns
// back into that byte. Shown, such a byte is a replacement mark.
QString PathToQString(std::string_view path);
std::string PathFromQString(const QString& text);
QStringList PathsToQStrings(const std::vector<std::string>& paths);
std::vector<std::string> PathsFromQStrings(const QStringList& texts);

// The file address of a path, every byte of it kept (percent-encoded where
// it is not plainly safe in an address).
QUrl UrlOfPath(const std::string& path);
// The path of a local file address, its percent-encoded bytes decoded as
// bytes; empty for an address that is not a local file. A host other than
// this computer's gives "//host/path", as Qt does.
std::string PathOfUrl(const QUrl& url);

// The path a file chooser means by a name it shows. The chooser decodes
// names as UTF-8 and shows a byte that is not as a replacement mark, so the
// name it gives back may not exist: each part of the path that does not is
// looked up among its folder's entries by the name shown for them. An
// entry matched by that name alone is taken; otherwise the part stays as
// given (a name to be made, or the one that could not be found).
std::string PathOfShownName(const QString& shown);

// Where Qt's file chooser opens and the name it proposes. Qt names files
// by UTF-8 text only, so it cannot open a folder whose path is not UTF-8:
// such a folder is given to it as a link to the folder, named as the
// folder is shown (its bytes that are no UTF-8 as replacement marks), in a
// private folder of this user's that goes away with this object. What the
// chooser gives back under the link is turned into the folder's own path,
// and the proposed name's bytes are kept in a name that starts as it was
// proposed.
class CChooserPlace {
public:
    // strName: the name proposed in strFolder; one with a folder of its own
    // (a path) opens in that folder instead. Either may be empty.
    CChooserPlace(const std::string& strFolder, const std::string& strName);
    ~CChooserPlace();
    CChooserPlace(const CChooserPlace&) = delete;
    CChooserPlace& operator=(const CChooserPlace&) = delete;

    // The folder to open the chooser in (empty for none) and the name to
    // propose in it, as the chooser takes them.
    const QString& FolderText() const { return m_folderText; }
    QString NameText() const { return TextOf(m_strName); }
    // A name as the chooser shows it.
    static QString TextOf(const std::string& strName);
    // The name box's text as the name it means: the proposed name's text at
    // its start stands for the proposed name's bytes.
    std::string NameOf(const QString& typed) const;
    // The path of a file the chooser gives back (PathOfShownName, the link
    // read as the folder it stands for).
    std::string PathOf(const QString& chosen) const;

private:
    std::string m_strFolder;
    std::string m_strName;
    QString m_folderText;
    // The private folder holding the link, and the link; empty when the
    // folder is given by its own path.
    std::string m_strLinkHome;
    std::string m_strLink;
};
