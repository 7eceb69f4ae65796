#pragma once
// Processing without image windows: the images the editor is given are
// loaded, merged and carried through the whole chain with the default
// settings at full size on a thread of their own, and the result is saved
// as a JPEG (quality 95) beside the first image, named after it with
// "_HDR.jpg". Used until the editor shows its projects in windows.
//
// The project document is made and its pass started by the constructor, on
// the thread that owns the run; the run's own thread waits for the pass and
// saves the result.

#include "editor/app/document/CVelantrixDoc.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CHeadlessRun {
public:
    // Called once on the run's own thread when it ends: true and the saved
    // file, or false and the reason.
    using Done = std::function<void(bool bSaved, const std::string& strText)>;

    CHeadlessRun(std::vector<std::string> imagePaths, Done onDone);
    CHeadlessRun(const CHeadlessRun&) = delete;
    CHeadlessRun& operator=(const CHeadlessRun&) = delete;
    // Stops the run and joins its thread.
    ~CHeadlessRun();

    // Asks the run to stop at its next checkpoint; does not wait.
    void Stop();
    // Waits up to nTimeoutMs for the run to end; true when it has.
    bool Wait(int nTimeoutMs);

    // Where the result of these images goes.
    static std::filesystem::path ResultPath(const std::string& strFirstImage);

private:
    void Run();

    std::vector<std::string> m_imagePaths;
    Done m_onDone;
    std::unique_ptr<CVelantrixDoc> m_pDoc;
    // Why no pass was started (empty when one was).
    std::string m_strNotStarted;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_bEnded = false;
    std::atomic<bool> m_bStop { false };
    std::thread m_thread;
};
