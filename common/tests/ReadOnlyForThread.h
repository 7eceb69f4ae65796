#pragma once
// Makes files read-only for the calling thread even when the tests run as
// root, whom permissions do not stop: then the thread's file-system user
// becomes an ordinary one (which drops the right to override permissions,
// for this thread only), the fixture's tree is given to that user and the
// folders above it let it pass. The paths named lose their write
// permission; the permissions are put back when the object goes (the tree
// keeps its new owner, which root's clean-up does not mind).

#include <filesystem>
#include <sys/fsuid.h>
#include <unistd.h>
#include <vector>

class CReadOnlyForThread {
public:
    CReadOnlyForThread(const std::filesystem::path& tree, const std::vector<std::filesystem::path>& readOnly)
        : m_readOnly(readOnly)
    {
        namespace fs = std::filesystem;
        m_bRoot = ::geteuid() == 0;
        if (m_bRoot) {
            (void)::chown(tree.c_str(), kUser, kUser);
            for (const auto& entry : fs::recursive_directory_iterator(tree))
                (void)::lchown(entry.path().c_str(), kUser, kUser);
            for (fs::path folder = tree.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
                if ((fs::status(folder).permissions() & fs::perms::others_exec) == fs::perms::none) {
                    m_passed.push_back(folder);
                    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
                }
            }
        }
        for (const fs::path& path : m_readOnly) {
            m_perms.push_back(fs::status(path).permissions());
            fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        }
        if (m_bRoot) {
            // The group too: root's group would match the folders above,
            // whose group class grants nothing.
            ::setfsgid(kUser);
            ::setfsuid(kUser);
        }
    }
    ~CReadOnlyForThread()
    {
        if (m_bRoot) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
        for (size_t i = 0; i < m_readOnly.size(); ++i)
            std::filesystem::permissions(m_readOnly[i], m_perms[i]);
        for (const auto& folder : m_passed)
            std::filesystem::permissions(
                folder, std::filesystem::perms::others_exec, std::filesystem::perm_options::remove);
    }
    CReadOnlyForThread(const CReadOnlyForThread&) = delete;
    CReadOnlyForThread& operator=(const CReadOnlyForThread&) = delete;

private:
    static constexpr uid_t kUser = 65534;
    std::vector<std::filesystem::path> m_readOnly;
    std::vector<std::filesystem::perms> m_perms;
    std::vector<std::filesystem::path> m_passed;
    bool m_bRoot = false;
};
