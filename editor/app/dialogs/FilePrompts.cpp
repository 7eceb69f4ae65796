#include "editor/app/dialogs/FilePrompts.h"

#include "common/CommonFileName.h"
#include "common/MessageBoxes.h"
#include "common/PathStrings.h"
#include "image/core/AppServices.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QStringList>
#include <QThread>

#include <mutex>

namespace {

std::mutex g_handlerMutex;
FilePromptHandler g_handler;

// The chooser shows a name's bytes that are not UTF-8 as replacement marks
// and then finds no file of the name it shows: such a name is taken when
// it stands for one file, as the chosen paths are read (PathOfShownName).
class CFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QFileDialog::FileMode eMode = fileMode();
        const QStringList files = selectedFiles();
        if ((eMode != QFileDialog::ExistingFile && eMode != QFileDialog::ExistingFiles) || files.isEmpty()) {
            QFileDialog::accept();
            return;
        }
        bool bShownAsIs = true;
        for (const QString& file : files) {
            std::error_code error;
            if (std::filesystem::exists(QFile::encodeName(file).toStdString(), error))
                continue;
            if (!std::filesystem::is_regular_file(PathOfShownName(file), error)) {
                QFileDialog::accept(); // says which file it cannot find
                return;
            }
            bShownAsIs = false;
        }
        if (bShownAsIs)
            QFileDialog::accept();
        else
            QDialog::accept();
    }
};

} // namespace

bool ShowFileDialog(const SFilePrompt& prompt, std::vector<std::filesystem::path>& paths)
{
    CFileDialog dialog(GetMessageOwner(), QString::fromStdString(prompt.strTitle));
    dialog.setAcceptMode(prompt.bSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (prompt.bSave)
        dialog.setFileMode(QFileDialog::AnyFile);
    else if (prompt.bMultiple)
        dialog.setFileMode(prompt.bMustExist ? QFileDialog::ExistingFiles : QFileDialog::AnyFile);
    else
        dialog.setFileMode(prompt.bMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // A save's question is asked about the file it really writes, once the
    // type's extension is given (PromptForFiles); the chooser would ask
    // about the name as typed.
    if (prompt.bSave)
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    QStringList filters;
    for (const SFileFilter& filter : prompt.filters)
        filters << QString::fromStdString(FormatFileFilter(filter));
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!prompt.bSave && !prompt.strDefaultExt.empty())
        dialog.setDefaultSuffix(QString::fromStdString(prompt.strDefaultExt));
    // The folder and the name keep their bytes, also where they are not
    // UTF-8 (CChooserPlace).
    const CChooserPlace place(prompt.initialFolder.string(), prompt.strInitialName);
    if (!place.FolderText().isEmpty())
        dialog.setDirectory(place.FolderText());
    if (!prompt.strInitialName.empty())
        dialog.selectFile(place.NameText());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    for (const QString& file : chosen)
        paths.emplace_back(place.PathOf(file));
    return true;
}

std::string FormatFileFilter(const SFileFilter& filter)
{
    std::string text = filter.strName + " (";
    for (size_t i = 0; i < filter.patterns.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += filter.patterns[i];
    }
    return text + ")";
}

std::filesystem::path SavePathOfPrompt(const SFilePrompt& prompt, const std::filesystem::path& chosen)
{
    std::vector<std::string> extensions;
    if (!prompt.strDefaultExt.empty())
        extensions.push_back(prompt.strDefaultExt);
    for (const SFileFilter& filter : prompt.filters) {
        for (const std::string& strPattern : filter.patterns) {
            if (strPattern.size() > 2 && strPattern.compare(0, 2, "*.") == 0
                && strPattern.find_first_of("*?[", 2) == std::string::npos)
                extensions.push_back(strPattern.substr(2));
        }
    }
    return NameWithTypeExtension(chosen.string(), extensions);
}

bool PromptForFiles(const SFilePrompt& prompt, std::vector<std::filesystem::path>& paths)
{
    FilePromptHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    if (!handler) {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr
            || QGuiApplication::platformName() == QLatin1String("offscreen"))
            return false;
        handler = ShowFileDialog;
    }
    if (!prompt.bSave)
        return handler(prompt, paths);
    SFilePrompt again = prompt;
    for (;;) {
        std::vector<std::filesystem::path> chosen;
        if (!handler(again, chosen) || chosen.empty())
            return false;
        const std::filesystem::path path = SavePathOfPrompt(prompt, chosen.front());
        std::error_code ec;
        if (!prompt.bOverwritePrompt || !std::filesystem::exists(path, ec)
            || ShowMessageBox(ReplaceFileQuestion(path.string()), MB_YESNO | MB_ICONWARNING) == IDYES) {
            paths.push_back(path);
            return true;
        }
        // No: the prompt again, where the user left it.
        again.initialFolder = chosen.front().parent_path();
        again.strInitialName = chosen.front().filename().string();
    }
}

void SetFilePromptHandler(FilePromptHandler handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}

CWaitCursor::CWaitCursor()
{
    // Only the window thread shows it: a worker (a batch run) applying a
    // preset has no cursor to change.
    QCoreApplication* pApp = QCoreApplication::instance();
    if (qobject_cast<QGuiApplication*>(pApp) != nullptr && QThread::currentThread() == pApp->thread()) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_bShown = true;
    }
}

CWaitCursor::~CWaitCursor()
{
    if (m_bShown)
        QGuiApplication::restoreOverrideCursor();
}
