#pragma once
// What the image library and the processing tasks use of the application:
// the worker-thread count, the GPU device table, the settings values they
// read (as a plain record, never the settings store), the display profile,
// the message boxes (behind an interface the user interface implements) and
// the system error texts. The editor's application object fills `g_app` at
// start-up; headless programs and tests keep the defaults or set fields.

#include "image/colour/CColorProfile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Properties of one accelerator device (the fields the program reads).
struct SGpuDeviceProps {
    char name[256] = {};
    int32_t major = 0, minor = 0;
    uint64_t totalGlobalMem = 0;
    int32_t multiProcessorCount = 0;
    int32_t clockRate = 0;
};

struct SGpuDevice {
    SGpuDeviceProps props;
    int32_t nDeviceId = 0;
};

struct SGpuDeviceTable {
    int32_t nUseGpu = 0;
    SGpuDevice devices[4];
    int32_t nDevices = 0;
};

// One settings value that passes read on their threads while the window
// thread may change it (the configuration sheet accepted during a pass):
// each read sees either the old or the new value.
template <class T> class CSharedSetting {
public:
    CSharedSetting(T value = T())
        : m_value(value)
    {
    }
    CSharedSetting(const CSharedSetting& other)
        : m_value(other.Get())
    {
    }
    CSharedSetting& operator=(const CSharedSetting& other)
    {
        m_value.store(other.Get(), std::memory_order_relaxed);
        return *this;
    }
    CSharedSetting& operator=(T value)
    {
        m_value.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator T() const { return Get(); }
    T Get() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};

// Settings values read by the image library and the tasks.
struct SLibrarySettings {
    CSharedSetting<bool> bUseICCProfile = true;
    CSharedSetting<bool> bDefaultNoiseReduction = false;
    CSharedSetting<bool> bDefaultCAReduction = false;
    CSharedSetting<int32_t> nDefaultDPI = 300;
    CSharedSetting<int32_t> nRawProfile = 0;
    CSharedSetting<int32_t> nRawDemosaic = 0;
    CSharedSetting<bool> bRawNR = false;
    CSharedSetting<bool> bRawAutoExp = false;
    CSharedSetting<bool> bDefaultDeghosting = false;
    CSharedSetting<bool> bDefaultAlignImages = false;
    CSharedSetting<int32_t> nDefaultHDRMode = 2;
    CSharedSetting<bool> bAlignPresetImages = false;
    CSharedSetting<bool> bUseGPU = false;
    CSharedSetting<int32_t> nDetectGPU = 0;
};

// Message box types (low four bits: the buttons; next four: the icon) and
// results, with the framework's values.
enum : uint32_t {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_CANCELTRYCONTINUE = 0x6,
    MB_TYPEMASK = 0xF,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0
};
enum : int32_t {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
    IDTRYAGAIN = 10,
    IDCONTINUE = 11
};

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // Shows a box with the text; returns the button pressed.
    virtual int32_t MessageBox(const std::string& strText, uint32_t nType) = 0;
};

class CAppServices {
public:
    // Worker threads of effects and row splitting: 1 to 32.
    int32_t nWorkerThreads = 1;
    SGpuDeviceTable gpu;
    SLibrarySettings settings;
    CColorProfile displayProfile;
    // Number of built-in gradients (the gradient task resets indexes beyond it).
    size_t nBuiltInGradients = 0;
    // The folder of a preset slot (4 and up: the 3D LUT groups); false when
    // it cannot be had. Installed by the application before any task runs;
    // empty: there are no preset folders.
    std::function<bool(int32_t nSlot, std::filesystem::path& folder)> pfnPresetFolder;
    // Null when no user interface is attached (boxes are then answered with
    // their default: OK, or No).
    IMessageBoxes* pMessageBoxes = nullptr;
};

extern CAppServices g_app;

// Sets nWorkerThreads from the processor count (1 when there is a single
// processor, else the count limited to 32).
void InitWorkerThreadCount();

// The system's message text for an errno value; empty when there is none.
std::string FormatSystemError(int nError);

// Shows the text in an error box with an OK button; the button pressed.
int32_t ShowErrorMessage(const std::string& strText);
// Shows a box through the attached interface; see IMessageBoxes. A box
// raised on a thread that has its own boxes (CThreadMessageBoxes) goes there.
int32_t ShowMessageBox(const std::string& strText, uint32_t nType);

// While it lives, the boxes raised on the thread that made it go to pBoxes
// instead of the attached interface (a worker that must not open windows
// hands its messages to a log this way). Guards nest; each restores the one
// before it.
class CThreadMessageBoxes {
public:
    explicit CThreadMessageBoxes(IMessageBoxes* pBoxes);
    CThreadMessageBoxes(const CThreadMessageBoxes&) = delete;
    CThreadMessageBoxes& operator=(const CThreadMessageBoxes&) = delete;
    ~CThreadMessageBoxes();

private:
    IMessageBoxes* m_pPrevious;
};
