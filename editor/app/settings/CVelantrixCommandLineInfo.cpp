/*
 * Parses the editor's arguments into the command-line record, and provides the restart check and
 * the hand-back write. The argc/argv overload drops argv[0] and passes the rest to the vector
 * overload. That overload sets flags from an option table, completes each path, and sorts it by
 * suffix into project, hand-back file or image. It then chooses what start-up opens. A later
 * project or hand-back argument replaces an earlier one.
 */
#include "editor/app/settings/CVelantrixCommandLineInfo.h"

#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>

namespace {

// Compares the last strlen(pszSuffix) bytes with the suffix, lowering only ASCII A to Z in the
// text, so the suffix itself must be lower case. Example: "a.VxH" against ".vxh" gives true.
bool EndsWithNoCase(const std::string& text, const char* pszSuffix)
{
    const size_t n = std::strlen(pszSuffix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != pszSuffix[i])
            return false;
    }
    return true;
}

// Empty and '/'-rooted arguments pass unchanged. Any other is made absolute against the current
// folder, and if that fails the argument is kept as given.
std::string CompletePath(const std::string& arg)
{
    if (arg.empty() || arg[0] == '/')
        return arg;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(arg, ec);
    return ec ? arg : full.string();
}

} // namespace

void CVelantrixCommandLineInfo::ParseCommandLine(int argc, const char* const* argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    ParseCommandLine(args);
}

void CVelantrixCommandLineInfo::ParseCommandLine(const std::vector<std::string>& args)
{
    // Exact, case-sensitive option strings and the member flag each one sets; a dash argument that
    // matches none sets nothing.
    static const struct {
        const char* pszOption;
        bool CVelantrixCommandLineInfo::*pFlag;
    } options[] = {
        { "-lr", &CVelantrixCommandLineInfo::bHandBack },
        { "-al", &CVelantrixCommandLineInfo::bAlign },
        { "-dg", &CVelantrixCommandLineInfo::bDeghost },
        { "-pn", &CVelantrixCommandLineInfo::bPanorama },
        { "-n", &CVelantrixCommandLineInfo::bRawNoise },
        { "-ca", &CVelantrixCommandLineInfo::bRemoveCA },
    };
    for (const std::string& arg : args) {
        if (arg.empty())
            continue;
        if (arg[0] == '-') {
            for (const auto& option : options) {
                if (arg == option.pszOption)
                    this->*option.pFlag = true;
            }
            continue;
        }
        // Only an image equal to the one just before it is dropped: "a b a" keeps all three paths.
        const std::string path = CompletePath(arg);
        if (EndsWithNoCase(path, ".vxh"))
            strProjectPath = path;
        else if (EndsWithNoCase(path, ".cbk"))
            strHandBackPath = path;
        else if (imagePaths.empty() || imagePaths.back() != path)
            imagePaths.push_back(path);
    }
    // The first image, else the project: a hand-back file is never opened.
    if (!imagePaths.empty())
        m_strFileName = imagePaths.front();
    else if (!strProjectPath.empty())
        m_strFileName = strProjectPath;
    if (!m_strFileName.empty())
        m_nShellCommand = FileOpen;
}

bool HasRestartArgument(const std::vector<std::string>& args)
{
    for (const std::string& arg : args) {
        if (arg == "--Restart")
            return true;
    }
    return false;
}

bool WriteHandBackFile(const std::filesystem::path& handBackFile, const std::string& strSavedPath, std::string* pError)
{
    if (WriteFileAtomically(handBackFile, strSavedPath.data(), strSavedPath.size()))
        return true;
    if (pError != nullptr)
        *pError = "cannot write " + handBackFile.string() + ": " + std::strerror(errno);
    return false;
}
