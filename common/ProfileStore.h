#pragma once
// The store behind the programs' user settings: named integer and text
// values in sections, as the settings records read and write them. The
// programs use the user's settings file of their profile; tests use a file
// of their own.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Organisation under which every profile of the programs is kept.
inline constexpr const char* kProfileOrganization = "Quorvalund";
// The editor's profile.
inline constexpr const char* kEditorProfile = "Velantrix ROZ Ovorade";

class IProfileStore {
public:
    virtual ~IProfileStore() = default;
    // The stored value, or nDefault when it is missing or not a 32-bit
    // integer.
    virtual int32_t GetProfileInt(const std::string& strSection, const std::string& strEntry, int32_t nDefault) = 0;
    // The stored text, or strDefault when it is missing or not a text.
    virtual std::string GetProfileString(
        const std::string& strSection, const std::string& strEntry, const std::string& strDefault)
        = 0;
    virtual void WriteProfileInt(const std::string& strSection, const std::string& strEntry, int32_t nValue) = 0;
    virtual void WriteProfileString(
        const std::string& strSection, const std::string& strEntry, const std::string& strValue)
        = 0;
    // Writes what was changed; false when the store could not be written.
    // Waits a few seconds at most for another copy that holds the file's
    // lock (once such a wait ran out, later flushes wait no more until one
    // gets the lock): for a program's end, not while its windows are used.
    // A background write StartFlush started ends first.
    virtual bool Flush() = 0;
    // Flush without waiting: false at once when another copy holds the
    // lock or this program's own background write runs (IsLockHeld), the
    // changes kept for a later flush.
    virtual bool TryFlush() { return Flush(); }
    // The last flush failed because another copy held the file's lock (or,
    // for TryFlush, this program's own background write did).
    virtual bool IsLockHeld() const { return false; }
    // Starts a write of what was changed on a thread of the store's own,
    // so that the caller's thread does not wait while the file is read
    // again, merged and written, nor while another copy holds the lock (a
    // moment's wait on that thread, then the write fails as TryFlush's
    // does); the handler set by SetFlushEndHandler is called on that
    // thread once it has ended, and FinishFlush takes its result on the
    // caller's thread. Values may be read and written meanwhile: a change
    // made while the write runs waits for the next flush. False when
    // nothing waits to be written, a background write has not been
    // finished yet, or the store writes on the caller's thread only (then
    // TryFlush writes).
    virtual bool StartFlush() { return false; }
    // The result of the write StartFlush started, as TryFlush gives it
    // (IsLockHeld and GetErrorText tell why it failed); waits for the write
    // to end. True when none was started.
    virtual bool FinishFlush() { return true; }
    // A write StartFlush started has not been finished.
    virtual bool IsFlushRunning() const { return false; }
    // That write has ended, so that FinishFlush takes its result without
    // waiting (true when none runs).
    virtual bool HasFlushEnded() const { return true; }
    // Called, on the store's own thread, when a write StartFlush started
    // has ended; never again once this returns with another handler (empty:
    // nobody is told).
    virtual void SetFlushEndHandler(std::function<void()> pfnEnded) { (void)pfnEnded; }
    // The section holds one list (numbered entries that move as the list
    // changes, empty ones at the end): once this program changes any of
    // its values, the list is merged with the file's by what this program
    // added and removed since it last read or wrote it, so that what
    // another copy added or removed meanwhile stays so.
    virtual void KeepSectionWhole(const std::string& strSection) { (void)strSection; }
    // Called, on the thread that writes, whenever a write leaves a change
    // for Flush to write; empty: nobody is told.
    virtual void SetChangeHandler(std::function<void()> pfnChanged) { (void)pfnChanged; }
    // The file the values are kept in, as the user would look for it.
    virtual std::filesystem::path GetFileName() const = 0;
    // Why the last Flush failed, as the system says it; empty when it did
    // not fail or the store has no reason to give.
    virtual std::string GetErrorText() const { return std::string(); }
    // When the file could not be read at all, moves it to a free name beside
    // it (never over another file) and gives that name; false, with nothing
    // moved, when there is nothing to keep or it could not be moved.
    virtual bool KeepUnreadableFile(std::filesystem::path& kept)
    {
        kept.clear();
        return false;
    }
};

// A store in an INI file, read and written as QSettings reads and writes
// such a file (its escapes, quotes, percent-encoded keys, the "General"
// section of values outside any section and "[%General]" for the section
// of that name, any line end), so files of either stay readable by the
// other. A section and an entry make one path as in QSettings: section
// "a/b" with entry "c" is entry "b/c" of section "a".
//
// A damaged line costs that line only: every sound line is read. A line is
// damaged when it is not UTF-8, holds a control character other than a tab
// or DEL, is neither blank, a comment (";" or "#"), a section header nor
// an assignment with a key, or is a header without its "]" (the
// assignments under such a header belong to no known section and are
// skipped with it). A UTF-8 byte order mark at the very start belongs to
// no line. A file that exists but cannot be opened, is not a regular file,
// or holds damage and no sound assignment at all (random bytes) is
// unreadable: every read gives the caller's default, and a write never
// goes over it (KeepUnreadableFile moves it aside first).
//
// Only changes are written: a write that gives a value what this program
// took it to hold (what it read last, the default it first read a missing
// value with, or what it wrote last) changes nothing, but for a value the
// file did not hold, which Flush puts in as long as the file still holds
// none (never over what another copy wrote meanwhile). A value read again
// after a flush brought in another copy's value is taken to hold that one.
// Flush takes a lock on the folder of the file the settings file's links
// lead to (one that cannot outlive its holder) and on a lock file beside
// that file, reads that file again, puts this program's changes over what
// it holds (so values another copy changed meanwhile are kept and damaged
// lines are dropped) and replaces it whole through a temporary beside it;
// a link stays a link. A store that changed nothing leaves the file as it
// is. StartFlush does that work on a thread of its own, one per write,
// which FinishFlush (or the next Flush) joins. A lock file this user cannot open for writing (left by another
// user's copy) is taken through a read-only descriptor; one it cannot open
// at all is waited for while a process holds it, and removed, with the
// folder's lock held, once none does.
class CSettingsProfileStore : public IProfileStore {
public:
    // Longest wait of a Flush for another copy's write of the same file.
    static constexpr int kLockWaitMs = 3000;
    // Longest wait of a write StartFlush started: it holds no window up,
    // and a program's end waits no longer than that for it.
    static constexpr int kBackgroundLockWaitMs = 1000;

    // The user's settings file of the profile: "<profile>.ini" in the
    // folder "Quorvalund" of the user's configuration folder.
    static std::unique_ptr<CSettingsProfileStore> OpenProfile(const std::string& strProfile);
    // The given INI file.
    static std::unique_ptr<CSettingsProfileStore> OpenFile(const std::filesystem::path& file);
    // Writes what is pending.
    ~CSettingsProfileStore() override;

    int32_t GetProfileInt(const std::string& strSection, const std::string& strEntry, int32_t nDefault) override;
    std::string GetProfileString(
        const std::string& strSection, const std::string& strEntry, const std::string& strDefault) override;
    void WriteProfileInt(const std::string& strSection, const std::string& strEntry, int32_t nValue) override;
    void WriteProfileString(
        const std::string& strSection, const std::string& strEntry, const std::string& strValue) override;
    bool Flush() override;
    bool TryFlush() override;
    bool IsLockHeld() const override { return m_bLockHeld; }
    bool StartFlush() override;
    bool FinishFlush() override;
    bool IsFlushRunning() const override { return m_pFlight != nullptr; }
    bool HasFlushEnded() const override;
    void SetFlushEndHandler(std::function<void()> pfnEnded) override;
    void KeepSectionWhole(const std::string& strSection) override;
    void SetChangeHandler(std::function<void()> pfnChanged) override { m_pfnChanged = std::move(pfnChanged); }

    // False when the file existed but could not be read at all.
    bool IsReadable() const { return m_bReadable; }
    std::filesystem::path GetFileName() const override { return m_file; }
    std::string GetErrorText() const override { return m_strError; }
    // Moves an unreadable regular file (where the links lead) to
    // "<name>.unreadable" beside it, or "<name>.unreadable-2" and on when
    // that name is taken.
    bool KeepUnreadableFile(std::filesystem::path& kept) override;

    // One value as the file holds it: a text, or something else (a list,
    // a byte array, a variant), which reads as the caller's default. The
    // section "" holds the values outside any section.
    struct SEntry {
        std::string strKey;
        std::string strValue;
        bool bText = true;
    };
    // A section's entries in the file's order, found by key at once.
    struct SSection {
        std::string strName;
        std::vector<SEntry> entries;
        // Each key's place in entries.
        std::unordered_map<std::string, size_t> places;

        const SEntry* Find(const std::string& strKey) const;
        // Replaces the entry of that key, or adds it at the end.
        void Put(SEntry entry);
    };
    // The sections in the file's order, found by name at once, so that
    // reading, looking up and writing a file cost the same per entry
    // whatever its size.
    class Sections {
    public:
        const SSection* Find(const std::string& strName) const;
        // The section of that name, added at the end when there is none.
        SSection& Of(const std::string& strName);
        const SEntry* FindEntry(const std::string& strSection, const std::string& strKey) const;
        // Replaces the entry of that key in the section, or adds it.
        void Put(const std::string& strSection, SEntry entry) { Of(strSection).Put(std::move(entry)); }
        std::vector<SSection>::const_iterator begin() const { return m_list.begin(); }
        std::vector<SSection>::const_iterator end() const { return m_list.end(); }
        bool empty() const { return m_list.empty(); }
        void clear()
        {
            m_list.clear();
            m_places.clear();
        }

    private:
        std::vector<SSection> m_list;
        std::unordered_map<std::string, size_t> m_places;
    };

    using Path = std::pair<std::string, std::string>;
    using ListSlots = std::map<std::string, std::string>;
    // What one write puts in the file: the changes this program made since
    // the last successful write, taken from the store so that the write
    // needs nothing of it (a write on another thread shares nothing with
    // the store's reads and writes).
    struct SFlushJob {
        std::filesystem::path file;
        int nWaitMs = 0;
        // Written by StartFlush: a wait that ran out leaves the end's
        // wait as it was.
        bool bBackground = false;
        // Values changed, in order.
        std::vector<std::array<std::string, 3>> pending;
        // Defaults written back, put where the file holds none.
        std::map<Path, std::string> fills;
        // Whole sections changed: the values this program took their
        // entries to hold before the change, and holds now.
        std::map<std::string, ListSlots> listBases;
        std::map<std::string, ListSlots> listOwn;
    };
    struct SFlushResult {
        bool bWritten = false;
        // Another copy held the lock; the lock was taken.
        bool bLockHeld = false;
        bool bLockTaken = false;
        std::string strError;
        // The file as written.
        Sections sections;
    };
    // Locks, reads the file again, merges the job's changes over it and
    // replaces it (see the class comment); safe on any thread.
    static SFlushResult WriteJob(const SFlushJob& job);
    // A whole section's list merged into the file's sections: what this
    // program added and removed since base over what the file holds. Costs
    // in proportion to the entries (n log n at most).
    static void MergeList(
        const std::string& strSection, const ListSlots& base, const ListSlots& own, Sections& sections);

private:
    explicit CSettingsProfileStore(std::filesystem::path file);
    const SEntry* Find(const Path& path) const;
    // What the program took the value to hold: what it read from the file
    // last; the first read of a value that was not in the file keeps what
    // that read gave.
    void Known(const Path& path, const std::string& strValue, bool bInFile);
    void Put(const std::string& strSection, const std::string& strEntry, const std::string& strValue);
    // Flush, waiting at most nWaitMs for another copy's lock.
    bool Write(int nWaitMs);
    // Takes the changes to write out of the store; false when there are
    // none.
    bool TakeJob(int nWaitMs, SFlushJob& job);
    // Applies the end of a write: the file's content as written, with the
    // changes made since the job was taken over it; or, when the write
    // failed, the job's changes given back before those made since.
    bool EndJob(SFlushJob&& job, SFlushResult&& result);
    // The background write StartFlush started: its job, its thread and,
    // under its mutex, its result.
    struct SFlight;

    std::filesystem::path m_file;
    Sections m_sections;
    // Every value as this program took it to hold it (see Known).
    std::map<Path, std::string> m_known;
    // Values changed since the last successful flush, in order.
    std::vector<std::array<std::string, 3>> m_pending;
    // Values read with their default because the file held none.
    std::set<Path> m_defaulted;
    // Defaults written back for Flush to put where the file holds none.
    std::map<Path, std::string> m_fills;
    std::set<std::string> m_wholeSections;
    // Whole sections with a change not yet written, each with the values
    // this program took its entries to hold before that change.
    std::set<std::string> m_changedSections;
    std::map<std::string, std::map<std::string, std::string>> m_listBases;
    std::function<void()> m_pfnChanged;
    bool m_bReadable = true;
    std::string m_strError;
    bool m_bLockHeld = false;
    // A flush waited for the lock until its limit; none waits again until
    // one gets it.
    bool m_bLockWaitRanOut = false;
    std::unique_ptr<SFlight> m_pFlight;
    // The sections a background write replaced, freed by the next one.
    Sections m_retired;
    // Called by a background write's thread under the mutex, so that a
    // handler replaced is never called again.
    std::mutex m_endMutex;
    std::function<void()> m_pfnEnded;
};

// The sound content of an INI file's bytes (see CSettingsProfileStore);
// false when the bytes hold damage and no sound assignment.
bool ParseProfileText(const std::string& strBytes, CSettingsProfileStore::Sections& sections);
// The sections as an INI file's bytes.
std::string FormatProfileText(const CSettingsProfileStore::Sections& sections);

// The text that tells the user that the settings file could not be read at
// all and where it was kept (or that it could not be kept); empty when the
// file was read. Moves such a file aside (KeepUnreadableFile): call it once,
// at a program's start.
std::string KeepUnreadableSettings(IProfileStore& store);
// The text that tells the user that the settings could not be written,
// naming the file and the reason.
std::string SettingsNotSavedText(const IProfileStore& store);

// The file that the file's symbolic links lead to (the file itself when it
// is none; the name a link names when nothing is there); false, with errno
// set, when the links go round or cannot be read.
bool ResolveSettingsFile(const std::filesystem::path& file, std::filesystem::path& resolved);

// The text as a 32-bit signed integer: optional sign and decimal digits,
// blanks around; false for anything else or a value out of range.
bool ParseProfileInt(const std::string& strText, int32_t& nValue);
