// Window tests of the Win32 VelkorSelfTest under wine64 and Xvfb: the real program (its InitInstance
// and dialogs from the resource templates) with the real VelkorRP.dll, talking to simulated cables
// that the Wine runner links into the prefix: COM1 a cable with every bus module (hardware version
// 1, firmware 2.0.0.200), COM3 one without the ALDL module. COM2 has no cable.

#include "DialogDriver.h"

#include "selftest/core/BusCheckDefinition.h"
#include "selftest/core/Texts.h"
#include "selftest/ui/win32/ReportDialog.h"
#include "selftest/ui/win32/VelkorSelfTestApp.h"
#include "selftest/ui/win32/resource.h"

#include <gtest/gtest.h>

#include <commdlg.h>
#include <dlgs.h>
#include <winspool.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace selftest::testing {
namespace {

const std::string PROGRAM_KEY = "SOFTWARE\\Tessaly Labs\\VelkorRP\\VelkorSelfTest";

std::string environment(const char* p_name) {
    char value[MAX_PATH] = "";
    const DWORD length = GetEnvironmentVariableA(p_name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// A Unix path as Wine's drive Z: shows it.
std::string windowsPath(const std::string& p_unixPath) {
    std::string path = "Z:" + p_unixPath;
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

std::string readFile(const std::string& p_path) {
    std::ifstream in(p_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program's keys below HKEY_LOCAL_MACHINE, as the installation makes them.
class Registry {
public:
    static void reset() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, PROGRAM_KEY.c_str()); }
    static void put(const std::string& p_key, const char* p_name, DWORD p_value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (PROGRAM_KEY + "\\" + p_key).c_str(), 0, nullptr, 0,
                                  KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, p_name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&p_value), sizeof p_value);
        RegCloseKey(key);
    }
    // The value if it is a REG_DWORD.
    static std::optional<DWORD> dword(const std::string& p_key, const char* p_name) {
        DWORD value = 0;
        DWORD type = 0;
        DWORD size = sizeof value;
        if (RegGetValueA(HKEY_LOCAL_MACHINE, (PROGRAM_KEY + "\\" + p_key).c_str(), p_name,
                         RRF_RT_ANY | RRF_SUBKEY_WOW6464KEY, &type, &value, &size) != ERROR_SUCCESS ||
            type != REG_DWORD) {
            return std::nullopt;
        }
        return value;
    }
    static bool hasKey(const std::string& p_key) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (PROGRAM_KEY + "\\" + p_key).c_str(), 0,
                          KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }
    static void install(DWORD p_allowChanges, DWORD p_ata = 3, DWORD p_aldl = 3, DWORD p_j1939 = 3) {
        reset();
        put("Main", "AllowTestMaskChanges", p_allowChanges);
        put("ATA", "TestMask", p_ata);
        put("ALDL", "TestMask", p_aldl);
        put("J1939", "TestMask", p_j1939);
    }
};

// The folder of the test's own in which the library finds its configuration.
std::string configurationFolder() {
    char temp[MAX_PATH] = "";
    GetTempPathA(sizeof temp, temp);
    return std::string(temp) + "velkor-ui-config";
}
std::string configurationFile() {
    return configurationFolder() + "\\VelkorRP.ini";
}

// A working configuration: device 1 on p_device1Port, device 2 on COM2, where no cable is, each with
// the three protocols.
std::string configurationText(const std::string& p_device1Port) {
    std::ostringstream ini;
    ini << "[VendorInformation]\nName=Velkor COM cable\nMessageString=VelkorRP Message\n"
        << "ErrorString=VelkorRP Error\nTimestampWeight=1\nDevices=1,2\nProtocols=0,6,7\n";
    for (const auto& [id, port] : {std::pair<int, std::string>{1, p_device1Port}, {2, "COM2"}}) {
        ini << "[DeviceInformation" << id << "]\nDeviceID=" << id
            << "\nDeviceDescription=Velkor COM cable on " << port
            << "\nDeviceName=Velkor COM cable\nDeviceParams=" << port << "\n";
    }
    for (const auto& [section, protocol] :
         {std::pair<int, const char*>{0, "J1939"}, {6, "J1708"}, {7, "ALDL"}}) {
        ini << "[ProtocolInformation" << section << "]\nProtocolDescription=" << protocol
            << "\nProtocolString=" << protocol << "\nDevices=1,2\n";
    }
    return ini.str();
}

// The library's configuration is p_text, in the test's folder; the program started next reads it.
void writeConfiguration(const std::string& p_text) {
    const std::string folder = configurationFolder();
    CreateDirectoryA(folder.c_str(), nullptr);
    std::ofstream(configurationFile(), std::ios::trunc) << p_text;
    SetEnvironmentVariableA("VELKORRP_CONFIG_DIR", folder.c_str());
}

void configureCables(const std::string& p_device1Port) {
    writeConfiguration(configurationText(p_device1Port));
}

// The report of a run in which every selected test of every bus passed.
std::string successfulReport() {
    std::string report;
    for (const BusCheckDefinition* test : {&ATA_CHECK, &ALDL_CHECK, &J1939_CHECK}) {
        report += texts::startLine(test->name) + texts::CONNECT_PASSED_LINE + texts::RECEIVE_PASSED_LINE +
                  texts::TRANSMIT_PASSED_LINE + texts::stopLine(test->name);
    }
    return report;
}

std::string withoutCarriageReturns(std::string p_text) {
    std::erase(p_text, '\r');
    return p_text;
}

constexpr COLORREF GREEN = RGB(0, 255, 0);

const std::vector<std::string> NONE;

// The middle of p_window's frame is within a pixel of the middle of p_around.
void expectCentredOn(HWND p_window, const RECT& p_around, const char* p_what) {
    RECT frame{};
    GetWindowRect(p_window, &frame);
    EXPECT_NEAR(frame.left + frame.right, p_around.left + p_around.right, 2) << p_what;
    EXPECT_NEAR(frame.top + frame.bottom, p_around.top + p_around.bottom, 2) << p_what;
}
RECT frameOf(HWND p_window) {
    RECT frame{};
    GetWindowRect(p_window, &frame);
    return frame;
}

// The port message for COM2, whose port the configuration names but the system does not have: below
// it, after an empty line, the library's text for 194 and the system's reason for \\.\COM2 (in the
// system's words, one sentence).
void expectCom2PortMessage(const std::string& p_text) {
    const std::string head = texts::portFailureMessage(2) +
                             "\n\nVelkorRP answered 194: Could not open the desired COM port.\n"
                             "COM2: \\\\.\\COM2: ";
    EXPECT_EQ(p_text.substr(0, head.size()), head);
    ASSERT_GT(p_text.size(), head.size() + 1) << p_text;
    EXPECT_EQ(p_text.find('\n', head.size()), std::string::npos) << p_text;
    EXPECT_EQ(p_text.back(), '.') << p_text;
}

class Win32SelfTest : public ::testing::Test {
protected:
    void SetUp() override {
        Registry::install(0);
        configureCables("COM1");
    }

    void start() {
        m_program.reset(); // one program at a time
        m_program = std::make_unique<DialogDriver>("VelkorRP.dll");
        m_main = m_program->waitForDialog(texts::PROGRAM_TITLE);
    }
    void runTests() {
        DialogDriver::press(m_main, IDC_RUN_TEST);
        m_program->waitForRunEnd(m_main);
    }
    COLORREF light(int p_id) const { return pictureColour(m_main, p_id, 6, 6); }
    bool enabled(int p_id) const { return IsWindowEnabled(GetDlgItem(m_main, p_id)) != FALSE; }
    // The control's own visibility: the dialog itself may not be on the screen yet.
    bool visible(int p_id) const {
        return (GetWindowLongA(GetDlgItem(m_main, p_id), GWL_STYLE) & WS_VISIBLE) != 0;
    }
    void screenshot(const char* p_name, HWND p_window = nullptr) {
        const std::string folder = environment("VELKOR_SCREENSHOT_DIR");
        const HWND window = p_window != nullptr ? p_window : m_main;
        if (!folder.empty()) {
            // A modal dialog is shown after its initialisation.
            m_program->waitUntil(m_main, [window] { return IsWindowVisible(window) != FALSE; });
            EXPECT_TRUE(saveScreenshot(window, windowsPath(folder) + "\\" + p_name)) << p_name;
        }
    }
    int exitWith(int p_button) {
        DialogDriver::post(m_main, p_button);
        return m_program->waitForExit();
    }

    std::unique_ptr<DialogDriver> m_program;
    HWND m_main = nullptr;
};

// The program's icon has an image of its own at each size the system asks for (16 and 32 pixels,
// 48 for large views), each a green light on a transparent background.
TEST(Win32Resources, TheIconIsTheLightOnATransparentBackgroundAt16_32And48Pixels) {
    const HMODULE module = GetModuleHandleA(nullptr);
    HRSRC group =
        FindResourceA(module, MAKEINTRESOURCEA(IDR_MAINFRAME), MAKEINTRESOURCEA(14)); // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    auto* directory = static_cast<BYTE*>(LockResource(LoadResource(module, group)));
    for (int size : {16, 32, 48}) {
        const int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
        HRSRC image = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3)); // RT_ICON
        ASSERT_NE(image, nullptr) << size;
        auto* bytes = static_cast<BYTE*>(LockResource(LoadResource(module, image)));
        EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(bytes)->biWidth, size); // its own, not scaled
        HICON icon = CreateIconFromResourceEx(bytes, SizeofResource(module, image), TRUE, 0x00030000, size,
                                              size, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info)) << size;
        const int middle = size / 2;
        for (const auto& [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}}) {
            EXPECT_EQ(bitmapPixel(info.hbmMask, x, y), RGB(255, 255, 255))
                << size << ": corner " << x << "," << y;
            EXPECT_EQ(bitmapPixel(info.hbmColor, x, y), RGB(0, 0, 0)) << size << ": corner " << x << "," << y;
        }
        EXPECT_EQ(bitmapPixel(info.hbmMask, middle, middle), RGB(0, 0, 0)) << size;
        EXPECT_EQ(bitmapPixel(info.hbmColor, middle, middle), GREEN) << size;
        DeleteObject(info.hbmMask);
        DeleteObject(info.hbmColor);
        DestroyIcon(icon);
    }
}

TEST(Win32StartUp, WithoutTheLibraryOnlyTheMessageIsShown) {
    DialogDriver program("VelkorRP-absent.dll");
    const HWND box = program.waitForDialog(texts::PROGRAM_NAME);
    EXPECT_EQ(messageBoxText(box), texts::LIBRARY_MISSING_MESSAGE);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.waitForExit(), 1);
    EXPECT_EQ(program.shownCount(texts::PROGRAM_TITLE), 0u);
}

TEST(Win32StartUp, AMainWindowThatCannotBeMadeIsToldAndEndsWithAnError) {
    DialogDriver program("VelkorRP.dll", true);
    const HWND box = program.waitForDialog(texts::PROGRAM_NAME);
    // The message with the system's error number, whatever the system made of the refusal.
    const std::string message = messageBoxText(box);
    const std::string::size_type number = message.find_first_of("0123456789");
    ASSERT_NE(number, std::string::npos) << message;
    EXPECT_EQ(message, win32::mainWindowFailureMessage(std::stoul(message.substr(number))));
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.waitForExit(), 2);
    EXPECT_EQ(program.shownCount(texts::PROGRAM_TITLE), 0u);
}

// Every dialog of the program, as the dialog manager makes it from its template in the dialog's own
// font: in the middle of the screen (the main dialog) or of the main dialog (the others), and no
// text cut. The screenshots of each land in VELKOR_SCREENSHOT_DIR.
TEST_F(Win32SelfTest, EveryDialogIsCentredAndShowsItsTextsWhole) {
    Registry::install(1); // Advanced shown
    start();
    RECT screen{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &screen, 0);
    expectCentredOn(m_main, screen, "main dialog");
    EXPECT_EQ(clippedTexts(m_main), NONE);

    struct Opened {
        const char* caption;
        const char* screenshot;
        std::function<void()> open;
    };
    const Opened dialogs[] = {
        {"Hardware Version", "hardware-version.bmp",
         [this] { DialogDriver::post(m_main, IDC_HARDWARE_VERSION); }},
        {"Select Tests to Run", "test-selection.bmp", [this] { DialogDriver::post(m_main, IDC_ADVANCED); }},
        {"", "about.bmp", [this] { PostMessageA(m_main, WM_SYSCOMMAND, IDM_ABOUTBOX, 0); }},
        {texts::REPORT_TITLE, "report.bmp",
         [this] {
             runTests();
             DialogDriver::post(m_main, IDC_REPORT);
         }},
    };
    for (const Opened& opened : dialogs) {
        opened.open();
        const std::string caption = *opened.caption != '\0' ? opened.caption : texts::aboutTitle();
        const HWND dialog = m_program->waitForDialog(caption);
        expectCentredOn(dialog, frameOf(m_main), caption.c_str());
        EXPECT_EQ(clippedTexts(dialog), NONE) << caption;
        screenshot(opened.screenshot, dialog);
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        m_program->waitForClose(m_main, dialog);
    }
    EXPECT_EQ(exitWith(IDCANCEL), 0);
}

TEST_F(Win32SelfTest, StartsIdleOnCom1FromItsTemplate) {
    start();
    // 166 x 162 dialog units, as the font turns them into pixels.
    RECT units{0, 0, 166, 162};
    MapDialogRect(m_main, &units);
    RECT client{};
    GetClientRect(m_main, &client);
    EXPECT_EQ(client.right, units.right);
    EXPECT_EQ(client.bottom, units.bottom);

    EXPECT_EQ(itemText(m_main, IDC_ATA_LABEL), "ATA");
    EXPECT_EQ(itemText(m_main, IDC_ALDL_LABEL), "ALDL");
    EXPECT_EQ(itemText(m_main, IDC_J1939_LABEL), "J1939");
    EXPECT_EQ(IsDlgButtonChecked(m_main, IDC_COM1), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(m_main, IDC_COM2), BST_UNCHECKED);
    EXPECT_TRUE(enabled(IDC_RUN_TEST) && enabled(IDCANCEL) && enabled(IDC_HARDWARE_VERSION));
    EXPECT_FALSE(enabled(IDC_CANCEL_TEST) || enabled(IDC_REPORT));
    EXPECT_FALSE(visible(IDC_ADVANCED) || enabled(IDC_ADVANCED)); // AllowTestMaskChanges 0
    GUITHREADINFO focus{};
    focus.cbSize = sizeof focus;
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(m_main, nullptr), &focus));
    EXPECT_EQ(focus.hwndFocus, GetDlgItem(m_main, IDC_RUN_TEST)); // the first control that takes it
    for (int id : {IDC_ATA_LIGHT, IDC_ALDL_LIGHT, IDC_J1939_LIGHT}) {
        EXPECT_EQ(light(id), GetSysColor(COLOR_BTNFACE)) << id; // the empty light, in the button face
    }
    EXPECT_EQ(pictureColour(m_main, IDC_LEGEND, 6, 6), GREEN);
    EXPECT_EQ(pictureColour(m_main, IDC_LEGEND, 6, 36), RGB(255, 0, 0));

    // The system menu ends with a separator and the About item.
    HMENU menu = GetSystemMenu(m_main, FALSE);
    const int count = GetMenuItemCount(menu);
    char text[64] = "";
    GetMenuStringA(menu, IDM_ABOUTBOX, text, sizeof text, MF_BYCOMMAND);
    EXPECT_EQ(std::string(text), texts::aboutMenuItem());
    EXPECT_EQ(GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_ABOUTBOX));
    EXPECT_EQ(GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR,
              static_cast<UINT>(MF_SEPARATOR));

    screenshot("main-before-run.bmp");
    EXPECT_EQ(exitWith(IDCANCEL), 0);
}

// The report view p_view, unscrolled, shows its first p_lines lines whole: the last of them ends above
// the lower edge of its text area.
void expectWholeLines(HWND p_view, int p_lines) {
    ASSERT_EQ(SendMessageA(p_view, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    const auto top = [p_view](int p_line) {
        POINTL at{};
        const LRESULT first = SendMessageA(p_view, EM_LINEINDEX, static_cast<WPARAM>(p_line), 0);
        SendMessageA(p_view, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&at), first);
        return at.y;
    };
    const LONG pitch = top(1) - top(0);
    ASSERT_GT(pitch, 0);
    RECT area{};
    SendMessageA(p_view, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    EXPECT_LE(top(p_lines - 1) + pitch, area.bottom) << "line " << p_lines << " is cut or hidden";
}

TEST_F(Win32SelfTest, RunOnCom1EndsWithThreeGreenLightsAndTheReport) {
    Registry::install(1);
    ASSERT_EQ(Registry::dword("Main", "AllowTestMaskChanges"), 1u);
    start();
    EXPECT_TRUE(visible(IDC_ADVANCED) && enabled(IDC_ADVANCED));
    runTests();
    for (int id : {IDC_ATA_LIGHT, IDC_ALDL_LIGHT, IDC_J1939_LIGHT}) {
        EXPECT_EQ(light(id), GREEN) << id;
    }
    EXPECT_EQ(itemText(m_main, IDC_STATUS), "");
    EXPECT_TRUE(enabled(IDC_RUN_TEST) && enabled(IDC_REPORT) && enabled(IDC_ADVANCED) &&
                enabled(IDC_HARDWARE_VERSION));
    EXPECT_FALSE(enabled(IDC_CANCEL_TEST));
    screenshot("main-after-run.bmp");

    DialogDriver::post(m_main, IDC_REPORT);
    const HWND report = m_program->waitForDialog(texts::REPORT_TITLE);
    EXPECT_EQ(withoutCarriageReturns(itemText(report, IDC_REPORT_TEXT)), successfulReport());
    // Every line with text of the report is in sight at once: the last is "Stop J1939Test.".
    const std::string shown = successfulReport();
    expectWholeLines(GetDlgItem(report, IDC_REPORT_TEXT),
                     static_cast<int>(std::count(shown.begin(), shown.end(), '\n')) - 1);
    PostMessageA(report, WM_COMMAND, IDCANCEL, 0);
    // Exit writes the cancel line, though no run is active.
    EXPECT_EQ(exitWith(IDCANCEL), 0);
}

TEST_F(Win32SelfTest, MissingPortShowsThePortMessageAndLeavesTheLightsIdle) {
    start();
    SendDlgItemMessageA(m_main, IDC_COM2, BM_CLICK, 0, 0);
    DialogDriver::post(m_main, IDC_RUN_TEST);
    const HWND box = m_program->waitForDialog(texts::PROGRAM_NAME);
    const std::string message = messageBoxText(box);
    expectCom2PortMessage(message);
    screenshot("port-message.bmp", box);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    m_program->waitForRunEnd(m_main);
    for (int id : {IDC_ATA_LIGHT, IDC_ALDL_LIGHT, IDC_J1939_LIGHT}) {
        EXPECT_EQ(light(id), GetSysColor(COLOR_BTNFACE)) << id;
    }
    DialogDriver::post(m_main, IDC_REPORT);
    const HWND report = m_program->waitForDialog(texts::REPORT_TITLE);
    // Below the port line, the library's text for 194 and the system's reason for the port the
    // configuration names (in the system's words).
    const std::string shown = withoutCarriageReturns(itemText(report, IDC_REPORT_TEXT));
    const std::string head = texts::startLine("ATA") + texts::portLine(2) +
                             "  VelkorRP answered 194: Could not open the desired COM port.\n"
                             "  COM2: \\\\.\\COM2: ";
    EXPECT_EQ(shown.substr(0, head.size()), head);
    const std::string tail = ".\n" + texts::stopLine("ATA");
    ASSERT_GT(shown.size(), head.size() + tail.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 6) << shown;
    // The message box told the same reasons as the report's lines between the port line and Stop.
    const std::string::size_type first = texts::startLine("ATA").size() + texts::portLine(2).size();
    std::istringstream lines(shown.substr(first, shown.size() - first - texts::stopLine("ATA").size()));
    std::string reasons;
    for (std::string line; std::getline(lines, line);) {
        reasons += (reasons.empty() ? "" : "\n") + line.substr(2); // without the report's indent
    }
    EXPECT_EQ(message, texts::portFailureMessage(2) + "\n\n" + reasons);
    PostMessageA(report, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(exitWith(IDCANCEL), 0);
}

TEST_F(Win32SelfTest, CancelDuringTheAldlReceiveTestKeepsTheRestIdle) {
    configureCables("COM3"); // no ALDL module: its receive test waits
    start();
    DialogDriver::press(m_main, IDC_RUN_TEST);
    m_program->waitUntil(m_main,
                         [this] { return itemText(m_main, IDC_STATUS) == texts::receiveStatus("ALDL"); });
    EXPECT_TRUE(enabled(IDC_CANCEL_TEST));
    EXPECT_FALSE(enabled(IDC_RUN_TEST) || enabled(IDC_REPORT) || enabled(IDC_HARDWARE_VERSION));
    EXPECT_EQ(clippedTexts(m_main), NONE); // the status line among them
    DialogDriver::press(m_main, IDC_CANCEL_TEST);
    m_program->waitForRunEnd(m_main);
    EXPECT_EQ(light(IDC_ATA_LIGHT), GREEN);
    EXPECT_EQ(light(IDC_ALDL_LIGHT), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(light(IDC_J1939_LIGHT), GetSysColor(COLOR_BTNFACE));

    DialogDriver::post(m_main, IDC_REPORT);
    const HWND report = m_program->waitForDialog(texts::REPORT_TITLE);
    EXPECT_EQ(withoutCarriageReturns(itemText(report, IDC_REPORT_TEXT)),
              texts::startLine("ATA") + texts::CONNECT_PASSED_LINE + texts::RECEIVE_PASSED_LINE +
                  texts::TRANSMIT_PASSED_LINE + texts::stopLine("ATA") + texts::startLine("ALDL") +
                  texts::CONNECT_PASSED_LINE + texts::CANCEL_LINE);
    PostMessageA(report, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(exitWith(IDCANCEL), 0);
}

// The lights belong to the port of the run that lit them: choosing that port again keeps them,
// choosing the other one puts them out; chosen during a run, they go out when the run ends.
TEST_F(Win32SelfTest, ChoosingTheOtherPortPutsTheLightsOfTheRunOut) {
    const auto lightsAre = [this](COLORREF p_colour) {
        return light(IDC_ATA_LIGHT) == p_colour && light(IDC_ALDL_LIGHT) == p_colour &&
               light(IDC_J1939_LIGHT) == p_colour;
    };
    const COLORREF idle = GetSysColor(COLOR_BTNFACE);
    start();
    runTests();
    ASSERT_TRUE(lightsAre(GREEN));
    SendDlgItemMessageA(m_main, IDC_COM1, BM_CLICK, 0, 0);
    EXPECT_TRUE(lightsAre(GREEN)) << "the port of the run";
    SendDlgItemMessageA(m_main, IDC_COM2, BM_CLICK, 0, 0);
    EXPECT_TRUE(lightsAre(idle)) << "the other port";
    SendDlgItemMessageA(m_main, IDC_COM1, BM_CLICK, 0, 0);
    EXPECT_TRUE(lightsAre(idle)) << "put out, they stay out";
    EXPECT_EQ(exitWith(IDCANCEL), 0);

    configureCables("COM3"); // no ALDL module: its receive test waits
    start();
    DialogDriver::press(m_main, IDC_RUN_TEST);
    m_program->waitUntil(m_main,
                         [this] { return itemText(m_main, IDC_STATUS) == texts::receiveStatus("ALDL"); });
    SendDlgItemMessageA(m_main, IDC_COM2, BM_CLICK, 0, 0);
    EXPECT_EQ(light(IDC_ATA_LIGHT), GREEN) << "the run goes on on COM1 and shows its lights";
    DialogDriver::press(m_main, IDC_CANCEL_TEST);
    m_program->waitForRunEnd(m_main);
    EXPECT_TRUE(lightsAre(idle)) << "the run on COM1 has ended under COM2";
    EXPECT_EQ(exitWith(IDCANCEL), 0);
}

TEST_F(Win32SelfTest, ExitDuringARunCancelsItAndEnds) {
    configureCables("COM3");
    start();
    DialogDriver::press(m_main, IDC_RUN_TEST);
    m_program->waitUntil(m_main,
                         [this] { return itemText(m_main, IDC_STATUS) == texts::receiveStatus("ALDL"); });
    EXPECT_EQ(exitWith(IDCANCEL), 0);
}

// Keys reach the dialog through the dialog manager's own loop, as a user's would.
void pressKey(HWND p_dialog, int p_focus, WPARAM p_key) {
    SendMessageA(p_dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(p_dialog, p_focus)), TRUE);
    PostMessageA(GetDlgItem(p_dialog, p_focus), WM_KEYDOWN, p_key, 0);
}

// The report lives in the dialog's runner and ends with it: whether Exit wrote its cancel line is
// seen by the wx window tests, which keep their window after it closes.
TEST_F(Win32SelfTest, EnterOnARadioButtonClosesWithoutExitEscapeIsExit) {
    start();
    pressKey(m_main, IDC_COM1, VK_RETURN); // no default button: the dialog's OK
    EXPECT_EQ(m_program->waitForExit(), 0);

    start();
    pressKey(m_main, IDC_COM1, VK_ESCAPE);
    EXPECT_EQ(m_program->waitForExit(), 0);
}

TEST_F(Win32SelfTest, TestSelectionReadsAndWritesTheRegistry) {
    Registry::install(1, 3, 2, 7);
    start();
    struct Box {
        int id;
        UINT checked;
    };
    DialogDriver::post(m_main, IDC_ADVANCED);
    HWND selection = m_program->waitForDialog("Select Tests to Run");
    EXPECT_EQ(itemText(selection, IDC_ALDL_GROUP), "ALDL Tests");
    for (const Box& box : {Box{IDC_ATA_RECEIVE, BST_CHECKED}, Box{IDC_ATA_TRANSMIT, BST_CHECKED},
                           Box{IDC_ALDL_RECEIVE, BST_UNCHECKED}, Box{IDC_ALDL_TRANSMIT, BST_CHECKED},
                           Box{IDC_J1939_RECEIVE, BST_CHECKED}, Box{IDC_J1939_TRANSMIT, BST_CHECKED}}) {
        EXPECT_EQ(IsDlgButtonChecked(selection, box.id), box.checked) << box.id;
    }
    // Cancel writes nothing.
    SendDlgItemMessageA(selection, IDC_ATA_RECEIVE, BM_CLICK, 0, 0);
    PostMessageA(selection, WM_COMMAND, IDCANCEL, 0);
    m_program->waitForClose(m_main, selection);
    EXPECT_EQ(Registry::dword("ATA", "TestMask"), 3u);

    // OK writes 0 to 3 for every bus whose key exists, and makes no key.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, (PROGRAM_KEY + "\\ATA").c_str());
    DialogDriver::post(m_main, IDC_ADVANCED);
    selection = m_program->waitForDialog("Select Tests to Run");
    EXPECT_EQ(IsDlgButtonChecked(selection, IDC_ATA_RECEIVE), BST_CHECKED); // no key: 3
    SendDlgItemMessageA(selection, IDC_J1939_RECEIVE, BM_CLICK, 0, 0);
    SendDlgItemMessageA(selection, IDC_J1939_TRANSMIT, BM_CLICK, 0, 0);
    PostMessageA(selection, WM_COMMAND, IDOK, 0);
    m_program->waitForClose(m_main, selection);
    EXPECT_FALSE(Registry::hasKey("ATA"));
    EXPECT_EQ(Registry::dword("ALDL", "TestMask"), 2u);
    EXPECT_EQ(Registry::dword("J1939", "TestMask"), 0u);

    // The next run reads them: J1939 does only its connect test.
    runTests();
    DialogDriver::post(m_main, IDC_REPORT);
    const HWND report = m_program->waitForDialog(texts::REPORT_TITLE);
    const std::string text = withoutCarriageReturns(itemText(report, IDC_REPORT_TEXT));
    EXPECT_NE(text.find(texts::startLine("ALDL") + texts::CONNECT_PASSED_LINE + texts::TRANSMIT_PASSED_LINE +
                        texts::stopLine("ALDL")),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(texts::startLine("J1939") + texts::CONNECT_PASSED_LINE + texts::stopLine("J1939")),
              std::string::npos)
        << text;
    PostMessageA(report, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(exitWith(IDCANCEL), 0);
}

TEST_F(Win32SelfTest, HardwareVersionShowsTheCablesVersionsOrOnlyTheMessage) {
    start();
    DialogDriver::post(m_main, IDC_HARDWARE_VERSION);
    const HWND version = m_program->waitForDialog("Hardware Version");
    EXPECT_EQ(itemText(version, IDC_HARDWARE_TEXT), "1");
    EXPECT_EQ(itemText(version, IDC_FIRMWARE_TEXT), "2.0.0.-56"); // 200 as a signed byte
    PostMessageA(version, WM_COMMAND, IDOK, 0);
    m_program->waitForClose(m_main, version);

    SendDlgItemMessageA(m_main, IDC_COM2, BM_CLICK, 0, 0);
    DialogDriver::post(m_main, IDC_HARDWARE_VERSION);
    const HWND box = m_program->waitForDialog(texts::PROGRAM_NAME);
    expectCom2PortMessage(messageBoxText(box));
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    m_program->waitForClose(m_main, box);
    EXPECT_EQ(m_program->shownCount("Hardware Version"), 1u); // none after the message
    EXPECT_EQ(exitWith(IDCANCEL), 0);
}

// A configuration that the library cannot use, or that lacks the chosen device, is no broken cable:
// the hardware message stays, and below it stand what the library answered and what the
// configuration lacks or offers.
TEST_F(Win32SelfTest, HardwareVersionOfAConfigurationFaultShowsItsReasons) {
    struct Fault {
        const char* what;
        const char* from; // the working configuration with this text
        const char* to;   // replaced by this one
        int comPort;
        std::string reasons;
    };
    const std::string file = configurationFile();
    const Fault faults[] = {
        {"a misspelt key", "DeviceParams=COM1", "DevicePrams=COM1", 1,
         "VelkorRP answered 128: The DLL is not initialized.\nThe configuration " + file +
             " lacks [DeviceInformation1] DeviceParams."},
        {"no device 2", "Devices=1,2\nProtocols", "Devices=1\nProtocols", 2,
         "VelkorRP answered 134: An invalid device Id was given.\nThe configuration " + file +
             " offers device 1 (COM1): J1939, J1708, ALDL."},
    };
    for (const Fault& fault : faults) {
        std::string ini = configurationText("COM1");
        const std::string::size_type at = ini.find(fault.from);
        ASSERT_NE(at, std::string::npos) << fault.what;
        writeConfiguration(ini.replace(at, std::strlen(fault.from), fault.to));
        start(); // the library reads its configuration as it is loaded
        SendDlgItemMessageA(m_main, fault.comPort == 1 ? IDC_COM1 : IDC_COM2, BM_CLICK, 0, 0);
        DialogDriver::post(m_main, IDC_HARDWARE_VERSION);
        const HWND box = m_program->waitForDialog(texts::PROGRAM_NAME);
        EXPECT_EQ(messageBoxText(box),
                  std::string(texts::HARDWARE_NOT_RESPONDING_MESSAGE) + "\n\n" + fault.reasons)
            << fault.what;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        m_program->waitForClose(m_main, box);
        EXPECT_EQ(m_program->shownCount("Hardware Version"), 0u) << fault.what;
        EXPECT_EQ(exitWith(IDCANCEL), 0) << fault.what;
    }
}

TEST_F(Win32SelfTest, AboutFromTheSystemMenu) {
    start();
    PostMessageA(m_main, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    const HWND about = m_program->waitForDialog(texts::aboutTitle());
    EXPECT_EQ(itemText(about, IDC_ABOUT_TEXT), texts::aboutText());
    EXPECT_EQ(SendMessageA(about, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
    PostMessageA(about, WM_COMMAND, IDOK, 0);
    m_program->waitForClose(m_main, about);
    EXPECT_EQ(exitWith(IDCANCEL), 0);
}

// A PostScript printer of Wine's own driver whose port is a Unix file: what the report prints lands
// there. Its description (PPD) is a minimal A4 one.
void installFilePrinter(const std::string& p_unixFile) {
    static const char* const NAME = "Velkor Test Printer";
    char folder[MAX_PATH] = "";
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(folder),
                                           sizeof folder, &needed));
    std::string description = std::string(folder) + "\\velkor-test.ppd";
    std::ofstream(description, std::ios::binary)
        << "*PPD-Adobe: \"4.3\"\r\n*FormatVersion: \"4.3\"\r\n*FileVersion: \"1.0\"\r\n*LanguageVersion: "
           "English\r\n"
           "*LanguageEncoding: ISOLatin1\r\n*PCFileName: \"VELKOR.PPD\"\r\n*Manufacturer: \"Velkor\"\r\n"
           "*ModelName: \"Velkor Test Printer\"\r\n*ShortNickName: \"Velkor Test Printer\"\r\n"
           "*NickName: \"Velkor Test Printer\"\r\n*PSVersion: \"(3010.000) 0\"\r\n*LanguageLevel: \"3\"\r\n"
           "*ColorDevice: False\r\n*DefaultColorSpace: Gray\r\n*TTRasterizer: Type42\r\n*DefaultResolution: "
           "300dpi\r\n"
           "*OpenUI *PageSize: PickOne\r\n*DefaultPageSize: A4\r\n"
           "*PageSize A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\r\n*CloseUI: "
           "*PageSize\r\n"
           "*DefaultImageableArea: A4\r\n*ImageableArea A4/A4: \"18 18 577 824\"\r\n"
           "*DefaultPaperDimension: A4\r\n*PaperDimension A4/A4: \"595 842\"\r\n";
    char driverName[] = "Wine PostScript Driver";
    char environmentName[] = "Windows x64";
    char driverFile[] = "wineps.drv";
    DRIVER_INFO_3A driver{};
    driver.cVersion = 3;
    driver.pName = driverName;
    driver.pEnvironment = environmentName;
    driver.pDriverPath = driverFile;
    driver.pDataFile = description.data();
    driver.pConfigFile = driverFile;
    ASSERT_TRUE(AddPrinterDriverA(nullptr, 3, reinterpret_cast<BYTE*>(&driver)));
    std::string name = NAME;
    std::string port = p_unixFile;
    char processor[] = "WinPrint";
    char dataType[] = "RAW";
    PRINTER_INFO_2A printer{};
    printer.pPrinterName = name.data();
    printer.pPortName = port.data();
    printer.pDriverName = driverName;
    printer.pPrintProcessor = processor;
    printer.pDatatype = dataType;
    if (HANDLE added = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&printer))) {
        ClosePrinter(added);
    }
    ASSERT_TRUE(SetDefaultPrinterA(NAME));
}

// The characters a PostScript file from Wine's driver shows, in order: it draws each glyph by name
// ("/S glyphshow"). Blanks are not drawn, so they are not there.
std::string printedCharacters(const std::string& p_postScript) {
    static const std::pair<const char*, char> NAMED[] = {
        {"period", '.'}, {"parenleft", '('}, {"parenright", ')'}, {"colon", ':'}, {"zero", '0'},
        {"one", '1'},    {"two", '2'},       {"three", '3'},      {"four", '4'},  {"five", '5'},
        {"six", '6'},    {"seven", '7'},     {"eight", '8'},      {"nine", '9'},  {"hyphen", '-'}};
    std::istringstream lines(p_postScript);
    std::string line;
    std::string shown;
    while (std::getline(lines, line)) {
        const std::string::size_type end = line.find(" glyphshow");
        if (line.size() < 2 || line[0] != '/' || end == std::string::npos) {
            continue;
        }
        const std::string glyph = line.substr(1, end - 1);
        if (glyph.size() == 1) {
            shown += glyph;
            continue;
        }
        for (const auto& [name, character] : NAMED) {
            if (glyph == name) {
                shown += character;
            }
        }
    }
    return shown;
}

TEST_F(Win32SelfTest, ReportIsSavedWithCrLfAndPrintedOnOnePage) {
    const std::string printFile = environment("VELKOR_PRINT_FILE");
    ASSERT_FALSE(printFile.empty()) << "VELKOR_PRINT_FILE names the printer's output (a Unix path)";
    installFilePrinter(printFile);
    DeleteFileA(windowsPath(printFile).c_str());
    start();
    runTests();
    DialogDriver::post(m_main, IDC_REPORT);
    const HWND report = m_program->waitForDialog(texts::REPORT_TITLE);

    // Saved through the system's save dialog, then saved again over the file after the question.
    char temp[MAX_PATH] = "";
    GetTempPathA(sizeof temp, temp);
    const std::string saved = std::string(temp) + "velkor-report.txt";
    std::ofstream(saved, std::ios::binary)
        << "an older and longer file that the report replaces entirely\r\n\r\n";
    DialogDriver::post(report, IDC_SAVE);
    const HWND save = m_program->waitForDialog("Save As");
    // The file name box: a combo box in the explorer-style dialog, an edit box in the older one. It
    // offers the report's name; text files are the first type. A name without an extension is saved
    // as a text file.
    std::string offered;
    for (int box : {cmb13, edt1}) {
        if (HWND name = GetDlgItem(save, box); name != nullptr && offered.empty()) {
            offered = windowText(name);
        }
    }
    EXPECT_EQ(offered, win32::ReportDialog::SAVE_NAME);
    char type[64] = "";
    SendDlgItemMessageA(save, cmb1, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(type));
    EXPECT_EQ(std::string(type), std::string(win32::ReportDialog::SAVE_FILTER));
    // It opens in the user's documents, not in the program's folder.
    char folder[MAX_PATH] = "";
    SendMessageA(save, CDM_GETFOLDERPATH, sizeof folder, reinterpret_cast<LPARAM>(folder));
    const std::string documents = win32::ReportDialog::documentsFolder();
    ASSERT_FALSE(documents.empty());
    EXPECT_EQ(lstrcmpiA(folder, documents.c_str()), 0) << folder << " is not " << documents;
    screenshot("save.bmp", save);
    const std::string typed = saved.substr(0, saved.size() - std::string(".txt").size());
    for (int box : {cmb13, edt1}) {
        if (HWND name = GetDlgItem(save, box)) {
            SetWindowTextA(name, typed.c_str());
        }
    }
    PostMessageA(save, WM_COMMAND, IDOK, 0);
    const HWND replace =
        m_program->waitForDialog(""); // asks before replacing the file (its caption is the system's)
    EXPECT_NE(messageBoxText(replace).find("already exists"), std::string::npos) << messageBoxText(replace);
    PostMessageA(replace, WM_COMMAND, IDYES, 0);
    m_program->waitForClose(m_main, save);
    SendMessageA(report, WM_NULL, 0, 0); // the save handler has returned
    std::string expected = successfulReport();
    std::string::size_type at = 0;
    while ((at = expected.find('\n', at)) != std::string::npos) {
        expected.insert(at, 1, '\r');
        at += 2;
    }
    EXPECT_EQ(readFile(saved), expected);

    // Printed through the print dialog on the default printer.
    DialogDriver::post(report, IDC_PRINT);
    const HWND print = m_program->waitForDialog("Print");
    PostMessageA(print, WM_COMMAND, IDOK, 0);
    m_program->waitForClose(m_main, print);
    SendMessageA(report, WM_NULL, 0, 0); // the print handler has returned: the job is written
    const std::string postScript = readFile(windowsPath(printFile));
    EXPECT_NE(postScript.find("%%Pages: 1\n"), std::string::npos);
    EXPECT_NE(postScript.find("%%Title: Report"), std::string::npos);
    std::string characters = successfulReport();
    std::erase_if(characters, [](char p_c) { return p_c == ' ' || p_c == '\n'; });
    EXPECT_EQ(printedCharacters(postScript), characters);

    PostMessageA(report, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(exitWith(IDCANCEL), 0);
}

} // namespace
} // namespace selftest::testing
