#pragma once
// A mutex shared by the processes of one user, known by its name: a lock
// file in the user's runtime folder (RuntimeFolder.h) held with flock. The
// kernel drops the lock when the holder ends in any way (even when it is
// killed), so a crashed program never blocks the next one. The lock file
// itself stays; a file that no one holds means nothing.
//
// The lock belongs to this object's open file: another CNamedMutex of the
// same name, in this process or any other, sees it as busy. Programs started
// from a holder do not inherit it.

#include <string>

class CNamedMutex {
public:
    enum class EResult { Acquired, Busy, Error };

    explicit CNamedMutex(std::string strName);
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;
    ~CNamedMutex();

    // Takes the lock without waiting: Acquired (now held), Busy (another
    // holder has it) or Error (no safe runtime folder, or the lock file
    // cannot be opened; see GetErrorText). Acquired when already held.
    EResult TryLock();
    // Waits up to nTimeoutMs for the lock; Busy when the time ran out.
    EResult Lock(int nTimeoutMs);
    // Gives the lock up (nothing when not held).
    void Unlock();

    bool IsHeld() const { return m_fd >= 0; }
    const std::string& GetName() const { return m_strName; }
    const std::string& GetErrorText() const { return m_strError; }

private:
    std::string m_strName;
    std::string m_strError;
    int m_fd = -1;
};
