#pragma once
// What the programs' ways of starting another program use: the argument
// vector, made before the fork or spawn (StartProgram and the desktop's
// opener), the pipes that report back and whole writes on them. After a
// fork of a threaded process only calls that are safe there may run: the
// writes below use write alone.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// The argument vector of an exec: the program's path, then the arguments,
// then a null. Made before the fork, so that nothing after it allocates.
class CExecArgv {
public:
    CExecArgv(const std::filesystem::path& program, const std::vector<std::string>& args);
    CExecArgv(const CExecArgv&) = delete;
    CExecArgv& operator=(const CExecArgv&) = delete;

    // The program's path, as execve takes it.
    const char* Program() const { return m_strings.front().c_str(); }
    char* const* Argv() const { return m_argv.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_argv;
};

// Two close-on-exec pipes; false, with neither open, when either could not
// be made.
bool OpenPipePair(int first[2], int second[2]);

// Writes all nSize bytes, going on after a signal; gives up at a failure.
void WriteFully(int fd, const void* pData, size_t nSize);
