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

    // Starts the program with the adapter library p_libraryName. With p_refuseFirstDialog the system
    // refuses to create the program's first dialog window, as when it runs out of resources.
    explicit DialogDriver(const std::string& p_libraryName, bool p_refuseFirstDialog = false);
    // Closes whatever is still open (message boxes and dialogs with Cancel, then the main dialog with
    // Exit) and waits for the program to end.
    ~DialogDriver();

    // The next dialog with caption p_caption (any caption when it is empty) that initialised after the
    // last one taken. Throws at the deadline.
    HWND waitForDialog(const std::string& p_caption);
    // The program's exit status once InitInstance has returned. Throws at the deadline.
    int waitForExit();
    // Waits until p_condition holds, looking again after each message the runner posted to the main
    // dialog has been handled and after each window made, moved, shown or destroyed. Throws at the
    // deadline.
    void waitUntil(HWND p_main, const std::function<bool()>& p_condition);
    // Waits until p_dialog is gone.
    void waitForClose(HWND p_main, HWND p_dialog) {
        waitUntil(p_main, [p_dialog] { return !IsWindow(p_dialog); });
    }

    // Waits until a run has ended (since the last such wait) and its last changes are on the screen.
    void waitForRunEnd(HWND p_main);
    // How many dialogs with p_caption have initialised since the start.
    std::size_t shownCount(const std::string& p_caption) const;

    // Presses a button whose handler opens a modal window: posted, so this thread goes on to answer.
    static void post(HWND p_dialog, int p_id);
    // Presses a button whose handler returns at once, and waits for it.
    static void press(HWND p_dialog, int p_id);

private:
    struct Shown {
        HWND window;
        std::string caption;
    };

    static LRESULT CALLBACK afterMessage(int p_code, WPARAM p_wParam, LPARAM p_lParam);
    static LRESULT CALLBACK beforeMessage(int p_code, WPARAM p_wParam, LPARAM p_lParam);
    static LRESULT CALLBACK refuseDialog(int p_code, WPARAM p_wParam, LPARAM p_lParam);
    void userInterface(std::string p_libraryName, bool p_refuseFirstDialog);
    template <typename Condition> void wait(const char* p_what, Condition p_condition);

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
std::string windowText(HWND p_window);
std::string itemText(HWND p_dialog, int p_id);
// The static text of a message box (its one label with text).
std::string messageBoxText(HWND p_box);
// Pixel (x, y) of the picture a picture control shows, as RGB.
COLORREF pictureColour(HWND p_dialog, int p_id, int p_x, int p_y);
// Pixel (x, y) of a bitmap, top row first, as RGB (a monochrome one in black and white).
COLORREF bitmapPixel(HBITMAP p_bitmap, int p_x, int p_y);
// Has the window painted, then writes its picture as it is on the screen to p_path (a 24-bit BMP file).
bool saveScreenshot(HWND p_window, const std::string& p_path);
// The static texts of a dialog that do not fit their control, measured with the control's font as
// the control draws them (wrapped at blanks unless it keeps to one line), each as
// "text: needs W x H (on one line W), has W x H" in pixels. Empty when every text fits.
std::vector<std::string> clippedTexts(HWND p_dialog);

} // namespace selftest::testing
