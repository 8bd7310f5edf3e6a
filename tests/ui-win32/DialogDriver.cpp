#include "DialogDriver.h"

#include "selftest/ui/win32/VelkorSelfTestApp.h"
#include "selftest/ui/win32/VelkorSelfTestDialog.h"

#include <fstream>
#include <stdexcept>

namespace selftest::testing {

namespace {
DialogDriver* s_driver = nullptr; // the hooks' way to the one driver there is at a time
HHOOK s_afterHook = nullptr;
HHOOK s_beforeHook = nullptr;
HHOOK s_refuseHook = nullptr;
using Dialog = win32::VelkorSelfTestDialog;
} // namespace

DialogDriver::DialogDriver(const std::string& p_libraryName, bool p_refuseFirstDialog) {
    s_driver = this;
    m_thread = std::thread(
        [this, p_libraryName, p_refuseFirstDialog] { userInterface(p_libraryName, p_refuseFirstDialog); });
}

DialogDriver::~DialogDriver() {
    // Whatever a failed test left open is closed from the top down.
    for (int round = 0; round < 8; ++round) {
        std::vector<HWND> open;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_ended) {
                break;
            }
            for (const Shown& shown : m_shown) {
                if (IsWindow(shown.window)) {
                    open.push_back(shown.window);
                }
            }
        }
        if (open.empty()) {
            break;
        }
        PostMessageA(open.back(), WM_COMMAND, IDCANCEL, 0);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, 2s, [&] { return m_ended || !IsWindow(open.back()); });
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, DEADLINE, [this] { return m_ended; })) {
            // The program hangs: nothing more can be told in this process.
            ExitProcess(3);
        }
    }
    m_thread.join();
    if (s_driver == this) {
        s_driver = nullptr;
    }
}

void DialogDriver::userInterface(std::string p_libraryName, bool p_refuseFirstDialog) {
    s_afterHook =
        SetWindowsHookExA(WH_CALLWNDPROCRET, &DialogDriver::afterMessage, nullptr, GetCurrentThreadId());
    s_beforeHook =
        SetWindowsHookExA(WH_GETMESSAGE, &DialogDriver::beforeMessage, nullptr, GetCurrentThreadId());
    if (p_refuseFirstDialog) {
        s_refuseHook = SetWindowsHookExA(WH_CBT, &DialogDriver::refuseDialog, nullptr, GetCurrentThreadId());
    }
    const int code = win32::InitInstance(p_libraryName);
    if (s_refuseHook != nullptr) {
        UnhookWindowsHookEx(s_refuseHook);
        s_refuseHook = nullptr;
    }
    UnhookWindowsHookEx(s_beforeHook);
    UnhookWindowsHookEx(s_afterHook);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exitCode = code;
        m_ended = true;
    }
    m_changed.notify_all();
}

LRESULT CALLBACK DialogDriver::afterMessage(int p_code, WPARAM p_wParam, LPARAM p_lParam) {
    const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(p_lParam);
    if (p_code == HC_ACTION && s_driver != nullptr &&
        (message->message == WM_INITDIALOG || message->message == WM_NCDESTROY ||
         message->message == WM_WINDOWPOSCHANGED)) {
        {
            std::lock_guard<std::mutex> lock(s_driver->m_mutex);
            if (message->message == WM_INITDIALOG) {
                s_driver->m_shown.push_back({message->hwnd, windowText(message->hwnd)});
            }
            ++s_driver->m_events;
        }
        s_driver->m_changed.notify_all();
    }
    return CallNextHookEx(s_afterHook, p_code, p_wParam, p_lParam);
}

LRESULT CALLBACK DialogDriver::beforeMessage(int p_code, WPARAM p_wParam, LPARAM p_lParam) {
    const auto* message = reinterpret_cast<const MSG*>(p_lParam);
    if (p_code == HC_ACTION && p_wParam == PM_REMOVE && s_driver != nullptr &&
        message->message >= Dialog::WM_SET_LIGHT && message->message <= Dialog::WM_PORT_FAILURE) {
        {
            std::lock_guard<std::mutex> lock(s_driver->m_mutex);
            ++s_driver->m_events;
            if (message->message == Dialog::WM_SET_RUN_CONTROLS && message->wParam == 0) {
                ++s_driver->m_runsEnded;
            }
        }
        s_driver->m_changed.notify_all();
    }
    return CallNextHookEx(s_beforeHook, p_code, p_wParam, p_lParam);
}

LRESULT CALLBACK DialogDriver::refuseDialog(int p_code, WPARAM p_wParam, LPARAM p_lParam) {
    const HHOOK hook = s_refuseHook;
    char className[16] = "";
    if (p_code == HCBT_CREATEWND && hook != nullptr &&
        GetClassNameA(reinterpret_cast<HWND>(p_wParam), className, sizeof className) > 0 &&
        std::string(className) == "#32770") {
        // The first dialog window only: the message that follows is a dialog window too.
        UnhookWindowsHookEx(hook);
        s_refuseHook = nullptr;
        return 1;
    }
    return CallNextHookEx(hook, p_code, p_wParam, p_lParam);
}

template <typename Condition> void DialogDriver::wait(const char* p_what, Condition p_condition) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, DEADLINE, p_condition)) {
        throw std::runtime_error(std::string("deadline passed waiting for ") + p_what);
    }
}

HWND DialogDriver::waitForDialog(const std::string& p_caption) {
    std::unique_lock<std::mutex> lock(m_mutex);
    HWND found = nullptr;
    const bool shown = m_changed.wait_for(lock, DEADLINE, [&] {
        for (std::size_t index = m_taken; index < m_shown.size(); ++index) {
            if (p_caption.empty() || m_shown[index].caption == p_caption) {
                m_taken = index + 1;
                found = m_shown[index].window;
                return true;
            }
        }
        return false;
    });
    if (!shown) {
        std::string message = "deadline passed waiting for the dialog \"" + p_caption + "\"; shown:";
        for (const Shown& other : m_shown) {
            message += " \"" + other.caption + "\"";
            if (IsWindow(other.window) && !messageBoxText(other.window).empty()) {
                message += " (\"" + messageBoxText(other.window) + "\")";
            }
        }
        throw std::runtime_error(message);
    }
    return found;
}

std::size_t DialogDriver::shownCount(const std::string& p_caption) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t count = 0;
    for (const Shown& shown : m_shown) {
        count += shown.caption == p_caption ? 1u : 0u;
    }
    return count;
}

int DialogDriver::waitForExit() {
    wait("the program's end", [this] { return m_ended; });
    return m_exitCode;
}

void DialogDriver::waitUntil(HWND p_main, const std::function<bool()>& p_condition) {
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    for (;;) {
        // The events counted before looking: one that comes while the condition is looked at wakes
        // the wait below at once.
        std::uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            seen = m_events;
        }
        // Handled: a message sent now is taken after the posted one the hook reported.
        SendMessageA(p_main, WM_NULL, 0, 0);
        if (p_condition()) {
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_until(lock, deadline, [&] { return m_events != seen || m_ended; })) {
            throw std::runtime_error("deadline passed waiting for the main dialog");
        }
        if (m_ended) {
            throw std::runtime_error("the program ended while the test waited");
        }
    }
}

void DialogDriver::waitForRunEnd(HWND p_main) {
    waitUntil(p_main, [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_runsEnded > 0;
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runsEnded = 0;
}

void DialogDriver::post(HWND p_dialog, int p_id) {
    PostMessageA(p_dialog, WM_COMMAND, MAKEWPARAM(p_id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(p_dialog, p_id)));
}

void DialogDriver::press(HWND p_dialog, int p_id) {
    SendMessageA(p_dialog, WM_COMMAND, MAKEWPARAM(p_id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(p_dialog, p_id)));
}

std::string windowText(HWND p_window) {
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(p_window)) + 1, '\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextA(p_window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::string itemText(HWND p_dialog, int p_id) {
    return windowText(GetDlgItem(p_dialog, p_id));
}

std::string messageBoxText(HWND p_box) {
    std::string text;
    EnumChildWindows(
        p_box,
        [](HWND p_child, LPARAM p_text) -> BOOL {
            char className[16] = "";
            GetClassNameA(p_child, className, sizeof className);
            std::string childText = windowText(p_child);
            if (lstrcmpiA(className, "Static") == 0 && !childText.empty()) {
                *reinterpret_cast<std::string*>(p_text) = childText;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

COLORREF pictureColour(HWND p_dialog, int p_id, int p_x, int p_y) {
    return bitmapPixel(
        reinterpret_cast<HBITMAP>(SendDlgItemMessageA(p_dialog, p_id, STM_GETIMAGE, IMAGE_BITMAP, 0)), p_x,
        p_y);
}

COLORREF bitmapPixel(HBITMAP p_bitmap, int p_x, int p_y) {
    BITMAP size{};
    if (p_bitmap == nullptr || GetObjectA(p_bitmap, sizeof size, &size) == 0) {
        return CLR_INVALID;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.bmWidth;
    info.bmiHeader.biHeight = -size.bmHeight; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.bmWidth) *
                                      static_cast<std::size_t>(size.bmHeight));
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, p_bitmap, 0, static_cast<UINT>(size.bmHeight), pixels.data(), &info,
                               DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows != size.bmHeight || p_x >= size.bmWidth || p_y >= size.bmHeight) {
        return CLR_INVALID;
    }
    const std::uint32_t pixel = pixels[static_cast<std::size_t>(p_y * size.bmWidth + p_x)];
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

bool saveScreenshot(HWND p_window, const std::string& p_path) {
    // Painted now, frame and controls, by the window's own thread.
    RedrawWindow(p_window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT frame{};
    GetWindowRect(p_window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HDC window = GetWindowDC(p_window);
    HDC memory = CreateCompatibleDC(window);
    HBITMAP picture = CreateCompatibleBitmap(window, width, height);
    HGDIOBJ previous = SelectObject(memory, picture);
    BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY);
    SelectObject(memory, previous);

    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    const int stride = (width * 3 + 3) / 4 * 4;
    std::vector<char> pixels(static_cast<std::size_t>(stride * height));
    const int rows = GetDIBits(memory, picture, 0, static_cast<UINT>(height), pixels.data(),
                               reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
    DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(p_window, window);
    if (rows != height) {
        return false;
    }
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(p_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    return static_cast<bool>(out);
}

std::vector<std::string> clippedTexts(HWND p_dialog) {
    std::vector<std::string> clipped;
    EnumChildWindows(
        p_dialog,
        [](HWND p_child, LPARAM p_clipped) -> BOOL {
            char className[16] = "";
            GetClassNameA(p_child, className, sizeof className);
            const auto style = static_cast<DWORD>(GetWindowLongA(p_child, GWL_STYLE));
            const DWORD type = style & SS_TYPEMASK;
            const bool wraps = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
            const std::string text = windowText(p_child);
            if (lstrcmpiA(className, "Static") != 0 || text.empty() ||
                (!wraps && type != SS_LEFTNOWORDWRAP && type != SS_SIMPLE)) {
                return TRUE; // not a text: a picture, an icon, a frame
            }
            RECT room{};
            GetClientRect(p_child, &room);
            RECT needed{0, 0, room.right, 0};
            HDC dc = GetDC(p_child);
            const HGDIOBJ previous =
                SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(p_child, WM_GETFONT, 0, 0)));
            DrawTextA(dc, text.c_str(), -1, &needed,
                      DT_CALCRECT | DT_EXPANDTABS | (wraps ? DT_WORDBREAK : DT_SINGLELINE) |
                          ((style & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0));
            // What it would take on one line, to tell how much room is missing.
            RECT oneLine{0, 0, 0, 0};
            DrawTextA(dc, text.c_str(), -1, &oneLine, DT_CALCRECT | DT_EXPANDTABS | DT_SINGLELINE);
            SelectObject(dc, previous);
            ReleaseDC(p_child, dc);
            if (needed.right > room.right || needed.bottom > room.bottom) {
                reinterpret_cast<std::vector<std::string>*>(p_clipped)->push_back(
                    text + ": needs " + std::to_string(needed.right) + " x " + std::to_string(needed.bottom) +
                    " (on one line " + std::to_string(oneLine.right) + "), has " +
                    std::to_string(room.right) + " x " + std::to_string(room.bottom));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&clipped));
    return clipped;
}

} // namespace selftest::testing
