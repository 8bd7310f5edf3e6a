#pragma once

// Drives the Win32 VelkorSelfTest inside the test program: its InitInstance runs on a user interface
// thread of its own, whose hooks report every dialog that has initialised (main dialog, message
// boxes, common dialogs) and every message the runner posts to the main dialog. The test thread waits
// for those events, each wait with a deadline, and works the dialogs through their messages.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace selftest::testing {

using namespace std::chrono_literals;

class DialogDriver {
public:
    static constexpr auto DEADLINE = 30s;

    // Starts the program with the adapter library aLibraryName. With aRefuseFirstDialog the system
    // refuses to create the program's first dialog window, as when it runs out of resources.
    explicit DialogDriver(const std::string& aLibraryName, bool aRefuseFirstDialog = false);
    // Closes whatever is still open (message boxes and dialogs with Cancel, then the main dialog with
    // Exit) and waits for the program to end.
    ~DialogDriver();

    // The next dialog with caption aCaption (any caption when it is empty) that initialised after the
    // last one taken. Throws at the deadline.
    HWND waitForDialog(const std::string& aCaption);
    // The program's exit status once InitInstance has returned. Throws at the deadline.
    int waitForExit();
    // Waits until aCondition holds, looking again after each message the runner posted to the main
    // dialog has been handled and after each window made, moved, shown or destroyed. Throws at the
    // deadline.
    void waitUntil(HWND aMain, const std::function<bool()>& aCondition);
    // Waits until aDialog is gone.
    void waitForClose(HWND aMain, HWND aDialog) {
        waitUntil(aMain, [aDialog] { return !IsWindow(aDialog); });
    }

    // Waits until a run has ended (since the last such wait) and its last changes are on the screen.
    void waitForRunEnd(HWND aMain);
    // How many dialogs with aCaption have initialised since the start.
    std::size_t shownCount(const std::string& aCaption) const;

    // Presses a button whose handler opens a modal window: posted, so this thread goes on to answer.
    static void post(HWND aDialog, int aId);
    // Presses a button whose handler returns at once, and waits for it.
    static void press(HWND aDialog, int aId);

private:
    struct Shown {
        HWND window;
        std::string caption;
    };

    static LRESULT CALLBACK afterMessage(int aCode, WPARAM aWParam, LPARAM aLParam);
    static LRESULT CALLBACK beforeMessage(int aCode, WPARAM aWParam, LPARAM aLParam);
    static LRESULT CALLBACK refuseDialog(int aCode, WPARAM aWParam, LPARAM aLParam);
    void userInterface(std::string aLibraryName, bool aRefuseFirstDialog);
    template <typename Condition> void wait(const char* aWhat, Condition aCondition);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Shown> m_shown;
    std::size_t m_taken = 0;
    std::uint64_t m_events = 0; // runner messages taken from the queue, windows made, moved or destroyed
    std::uint64_t m_runsEnded = 0;
    bool m_ended = false;
    int m_exitCode = -1;
    std::thread m_thread;
};

// Text of a window or of a dialog's control.
std::string windowText(HWND aWindow);
std::string itemText(HWND aDialog, int aId);
// The static text of a message box (its one label with text).
std::string messageBoxText(HWND aBox);
// Pixel (x, y) of the picture a picture control shows, as RGB.
COLORREF pictureColour(HWND aDialog, int aId, int aX, int aY);
// Pixel (x, y) of a bitmap, top row first, as RGB (a monochrome one in black and white).
COLORREF bitmapPixel(HBITMAP aBitmap, int aX, int aY);
// Has the window painted, then writes its picture as it is on the screen to aPath (a 24-bit BMP file).
bool saveScreenshot(HWND aWindow, const std::string& aPath);
// The static texts of a dialog that do not fit their control, measured with the control's font as
// the control draws them (wrapped at blanks unless it keeps to one line), each as
// "text: needs W x H (on one line W), has W x H" in pixels. Empty when every text fits.
std::vector<std::string> clippedTexts(HWND aDialog);

} // namespace selftest::testing
