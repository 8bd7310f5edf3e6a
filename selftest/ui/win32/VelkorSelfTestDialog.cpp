#include "selftest/ui/win32/VelkorSelfTestDialog.h"

#include "selftest/core/AdapterLibrary.h"
#include "selftest/core/BusCheckDefinition.h"
#include "selftest/core/TestMasks.h"
#include "selftest/core/TestRunner.h"
#include "selftest/core/Texts.h"
#include "selftest/ui/win32/CAboutDlg.h"
#include "selftest/ui/win32/HardwareVersionDialog.h"
#include "selftest/ui/win32/ReportDialog.h"
#include "selftest/ui/win32/TestMaskDialog.h"
#include "selftest/ui/win32/resource.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

namespace selftest::win32 {

namespace {

int lightControl(BusLight p_light) {
    switch (p_light) {
    case BusLight::Ata:
        return IDC_ATA_LIGHT;
    case BusLight::Aldl:
        return IDC_ALDL_LIGHT;
    case BusLight::J1939:
        break;
    }
    return IDC_J1939_LIGHT;
}

// A picture of the resources with black, dark grey, light grey and white in the system's button-text,
// button-shadow, button-face and button-highlight colours.
HBITMAP mappedImage(int p_id) {
    return CreateMappedBitmap(ModalDialog::resources(), p_id, 0, nullptr, 0);
}

} // namespace

VelkorSelfTestDialog::VelkorSelfTestDialog(std::unique_ptr<AdapterLibrary> p_adapter)
    : ModalDialog(IDD_VELKORSELFTEST_DIALOG), m_adapter(std::move(p_adapter)) {
    m_icon = static_cast<HICON>(LoadImageA(resources(), MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    m_smallIcon =
        static_cast<HICON>(LoadImageA(resources(), MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    using Image = MainWindowModel::LightImage;
    for (const auto& [image, resource] :
         {std::pair{Image::Grey, IDB_IDLE}, std::pair{Image::Green, IDB_GREEN},
          std::pair{Image::Yellow, IDB_YELLOW}, std::pair{Image::Red, IDB_RED}}) {
        m_lightImages[static_cast<std::size_t>(image)] = mappedImage(resource);
    }
    m_legendImage = mappedImage(IDB_LEGEND);
}

VelkorSelfTestDialog::~VelkorSelfTestDialog() {
    shutdown();
    // The dialog's window is gone with doModal: nothing shows the pictures any more.
    for (HBITMAP picture : m_lightImages) {
        if (picture != nullptr) {
            DeleteObject(picture);
        }
    }
    if (m_legendImage != nullptr) {
        DeleteObject(m_legendImage);
    }
    for (HICON icon : {m_icon, m_smallIcon}) {
        if (icon != nullptr) {
            DestroyIcon(icon);
        }
    }
}

BOOL VelkorSelfTestDialog::onInitDialog() {
    SetWindowTextA(handle(), texts::PROGRAM_TITLE);
    setItemText(IDC_ATA_LABEL, ATA_CHECK.name);
    setItemText(IDC_ALDL_LABEL, ALDL_CHECK.name);
    setItemText(IDC_J1939_LABEL, J1939_CHECK.name);
    m_model = MainWindowModel(allowTestMaskChanges());
    CheckRadioButton(handle(), IDC_COM1, IDC_COM2, m_model.comPort() == 1 ? IDC_COM1 : IDC_COM2);

    if (HMENU systemMenu = GetSystemMenu(handle(), FALSE)) {
        const std::string about = texts::aboutMenuItem();
        if (!about.empty()) {
            AppendMenuA(systemMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuA(systemMenu, MF_STRING, IDM_ABOUTBOX, about.c_str());
        }
    }
    SendMessageA(handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageA(handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));

    drawButtons();
    drawLights();
    showImage(IDC_LEGEND, m_legendImage);

    if (m_adapter != nullptr) {
        m_runner = std::make_unique<TestRunner>(*m_adapter, *this);
    }
    return TRUE; // the focus goes to the first control, Run Test
}

void VelkorSelfTestDialog::showImage(int p_control, HBITMAP p_image) {
    const auto previous = reinterpret_cast<HBITMAP>(SendDlgItemMessageA(
        handle(), p_control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(p_image)));
    // The first picture of each control is the one the template loaded for it, which the control
    // leaves to its owner; the dialog's own pictures are deleted with the dialog.
    if (previous != nullptr && previous != m_legendImage &&
        std::find(m_lightImages.begin(), m_lightImages.end(), previous) == m_lightImages.end()) {
        DeleteObject(previous);
    }
}

bool VelkorSelfTestDialog::onCommand(int p_id, int p_notification) {
    switch (p_id) {
    case IDC_COM1:
    case IDC_COM2:
        if (p_notification != BN_CLICKED) {
            return false;
        }
        OnPortChosen();
        return true;
    case IDC_RUN_TEST:
        OnRunTest();
        return true;
    case IDC_CANCEL_TEST:
        OnCancelTest();
        return true;
    case IDC_REPORT:
        OnReport();
        return true;
    case IDC_ADVANCED:
        OnAdvanced();
        return true;
    case IDC_HARDWARE_VERSION:
        OnHardwareVersion();
        return true;
    case IDCANCEL: // Exit, Escape and the close box
        OnExit();
        return true;
    case IDOK:
        // Enter where no push button has the focus: the dialog closes without the steps of Exit (no
        // cancel line), though the runner and the AdapterLibrary still end cleanly.
        shutdown();
        end(IDOK);
        return true;
    default:
        return false;
    }
}

bool VelkorSelfTestDialog::onMessage(UINT p_message, WPARAM p_wParam, LPARAM p_lParam, INT_PTR& p_result) {
    switch (p_message) {
    case WM_SYSCOMMAND:
        return OnSysCommand(p_wParam);
    case WM_PAINT:
        return OnPaint();
    case WM_QUERYDRAGICON:
        p_result = reinterpret_cast<INT_PTR>(m_icon);
        return true;
    case WM_SET_LIGHT: {
        const auto light = static_cast<BusLight>(p_wParam);
        m_model.setLight(light, static_cast<LightState>(p_lParam));
        drawLight(light);
        return true;
    }
    case WM_SET_RUN_CONTROLS:
        if (m_model.setRunActive(p_wParam != 0)) {
            drawLights(); // a port chosen during the run puts its lights out now
        }
        drawButtons();
        return true;
    case WM_SET_STATUS: {
        std::string status;
        {
            std::lock_guard<std::mutex> lock(m_statusMutex);
            status = m_status;
        }
        setItemText(IDC_STATUS, status);
        return true;
    }
    case WM_PORT_FAILURE:
        portFailureBox(static_cast<std::uint64_t>(p_lParam));
        return true;
    default:
        return false;
    }
}

bool VelkorSelfTestDialog::OnSysCommand(WPARAM p_command) {
    if ((p_command & 0xFFF0) == IDM_ABOUTBOX) {
        OnAbout();
        return true;
    }
    return false; // the system's own handling; the close command comes back as IDCANCEL
}

bool VelkorSelfTestDialog::OnPaint() {
    if (!IsIconic(handle())) {
        return false;
    }
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(handle(), &paint);
    SendMessageA(handle(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(handle(), &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_icon);
    EndPaint(handle(), &paint);
    return true;
}

void VelkorSelfTestDialog::readPort() {
    if (m_model.choosePort(IsDlgButtonChecked(handle(), IDC_COM2) == BST_CHECKED)) {
        drawLights();
    }
}

void VelkorSelfTestDialog::OnPortChosen() {
    readPort();
}

void VelkorSelfTestDialog::drawButtons() {
    const MainWindowModel::Buttons shown = m_model.buttons();
    // The focus leaves a button that is about to be disabled for the one that takes its part.
    const HWND focus = GetFocus();
    EnableWindow(item(IDC_RUN_TEST), shown.runTest);
    EnableWindow(item(IDC_CANCEL_TEST), shown.cancelTest);
    EnableWindow(item(IDC_REPORT), shown.report);
    EnableWindow(item(IDC_HARDWARE_VERSION), shown.hardwareVersion);
    EnableWindow(item(IDC_ADVANCED), shown.advancedEnabled);
    ShowWindow(item(IDC_ADVANCED), shown.advancedShown ? SW_SHOWNA : SW_HIDE);
    if (focus != nullptr && IsChild(handle(), focus) && !IsWindowEnabled(focus)) {
        SendMessageA(handle(), WM_NEXTDLGCTL,
                     reinterpret_cast<WPARAM>(item(shown.cancelTest ? IDC_CANCEL_TEST : IDC_RUN_TEST)), TRUE);
    }
}

void VelkorSelfTestDialog::drawLight(BusLight p_light) {
    showImage(lightControl(p_light), m_lightImages[static_cast<std::size_t>(m_model.lightImage(p_light))]);
}

void VelkorSelfTestDialog::drawLights() {
    for (BusLight bus : {BusLight::Ata, BusLight::Aldl, BusLight::J1939}) {
        drawLight(bus);
    }
}

void VelkorSelfTestDialog::OnRunTest() {
    if (m_runner == nullptr || !m_model.buttons().runTest) {
        return;
    }
    readPort();
    m_model.runRequested();
    drawButtons();
    m_runner->start(m_model.comPort());
}

void VelkorSelfTestDialog::OnCancelTest() {
    if (m_runner != nullptr) {
        m_runner->cancel();
    }
}

void VelkorSelfTestDialog::OnReport() {
    if (m_runner == nullptr || !m_model.buttons().report) {
        return;
    }
    ReportDialog dialog(m_runner->report());
    dialog.doModal(handle());
}

void VelkorSelfTestDialog::OnAdvanced() {
    if (!m_model.buttons().advancedEnabled) {
        return;
    }
    TestMaskDialog dialog;
    dialog.doModal(handle());
}

void VelkorSelfTestDialog::OnHardwareVersion() {
    // Disabled during a run, which holds the library's only connection.
    if (!m_model.buttons().hardwareVersion || m_adapter == nullptr) {
        return;
    }
    readPort();
    HardwareVersionDialog dialog(*m_adapter, m_model.comPort(), handle());
    if (dialog.hasVersion()) {
        dialog.doModal(handle());
    }
}

void VelkorSelfTestDialog::OnExit() {
    OnCancelTest(); // the report gains the cancel line even when no run is active
    shutdown();
    end(IDCANCEL);
}

void VelkorSelfTestDialog::OnAbout() {
    CAboutDlg dialog;
    dialog.doModal(handle());
}

void VelkorSelfTestDialog::shutdown() {
    m_portPrompt.close();
    m_runner.reset(); // a run still going is cancelled and its thread joined
    // The checks are gone with the runner: nothing uses the AdapterLibrary any more. Its destructor
    // disconnects, waits for its reader and unloads the library.
    m_adapter.reset();
}

void VelkorSelfTestDialog::setLight(BusLight p_light, LightState p_state) {
    PostMessageA(handle(), WM_SET_LIGHT, static_cast<WPARAM>(p_light), static_cast<LPARAM>(p_state));
}

void VelkorSelfTestDialog::setRunControls(bool p_runActive) {
    PostMessageA(handle(), WM_SET_RUN_CONTROLS, p_runActive ? 1 : 0, 0);
}

void VelkorSelfTestDialog::setStatusText(const std::string& p_text) {
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_status = p_text;
    }
    PostMessageA(handle(), WM_SET_STATUS, 0, 0);
}

void VelkorSelfTestDialog::showPortFailure(int p_comPort) {
    showPortFailureWithReasons(p_comPort, {});
}

void VelkorSelfTestDialog::showPortFailureWithReasons(int p_comPort,
                                                      const std::vector<std::string>& p_reasons) {
    {
        std::lock_guard<std::mutex> lock(m_portMessageMutex);
        m_portMessage = texts::withReasons(texts::portFailureMessage(p_comPort), p_reasons);
    }
    m_portPrompt.ask([&](std::uint64_t p_ticket) {
        return PostMessageA(handle(), WM_PORT_FAILURE, 0, static_cast<LPARAM>(p_ticket)) != FALSE;
    });
}

void VelkorSelfTestDialog::portFailureBox(std::uint64_t p_ticket) {
    if (!m_portPrompt.stillWanted()) {
        return;
    }
    std::string message;
    {
        std::lock_guard<std::mutex> lock(m_portMessageMutex);
        message = m_portMessage;
    }
    MessageBoxA(handle(), message.c_str(), texts::PROGRAM_NAME, MB_OK | MB_ICONEXCLAMATION);
    m_portPrompt.answered(p_ticket);
}

} // namespace selftest::win32
