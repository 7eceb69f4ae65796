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
