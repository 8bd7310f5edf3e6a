#include "selftest/ui/win32/VelkorSelfTestDialog.h"

#include "selftest/core/Bus.h"
#include "selftest/core/TestDefinition.h"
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

namespace selftest::win32 {

namespace {

int lightControl(BusLight aLight) {
    switch (aLight) {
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
HBITMAP mappedImage(int aId) {
    return CreateMappedBitmap(ModalDialog::resources(), aId, 0, nullptr, 0);
}

} // namespace

VelkorSelfTestDialog::VelkorSelfTestDialog(std::unique_ptr<Bus> aBus)
    : ModalDialog(IDD_VELKORSELFTEST_DIALOG), m_bus(std::move(aBus)) {
    m_icon = static_cast<HICON>(LoadImageA(resources(), MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    m_smallIcon =
        static_cast<HICON>(LoadImageA(resources(), MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    m_redImage = mappedImage(IDB_RED);
    m_greenImage = mappedImage(IDB_GREEN);
    m_yellowImage = mappedImage(IDB_YELLOW);
    m_idleImage = mappedImage(IDB_IDLE);
    m_legendImage = mappedImage(IDB_LEGEND);
}

VelkorSelfTestDialog::~VelkorSelfTestDialog() {
    shutdown();
    // The dialog's window is gone with doModal: nothing shows the pictures any more.
    for (HBITMAP picture : {m_redImage, m_greenImage, m_yellowImage, m_idleImage, m_legendImage}) {
        if (picture != nullptr) {
            DeleteObject(picture);
        }
    }
    for (HICON icon : {m_icon, m_smallIcon}) {
        if (icon != nullptr) {
            DestroyIcon(icon);
        }
    }
}

BOOL VelkorSelfTestDialog::onInitDialog() {
    SetWindowTextA(handle(), texts::PROGRAM_TITLE);
    setItemText(IDC_ATA_LABEL, ATA_TEST.name);
    setItemText(IDC_ALDL_LABEL, ALDL_TEST.name);
    setItemText(IDC_J1939_LABEL, J1939_TEST.name);
    CheckRadioButton(handle(), IDC_COM1, IDC_COM2, m_portChoice == 0 ? IDC_COM1 : IDC_COM2);

    if (HMENU systemMenu = GetSystemMenu(handle(), FALSE)) {
        const std::string about = texts::aboutMenuItem();
        if (!about.empty()) {
            AppendMenuA(systemMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuA(systemMenu, MF_STRING, IDM_ABOUTBOX, about.c_str());
        }
    }
    SendMessageA(handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageA(handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));

    m_advancedAllowed = allowTestMaskChanges();
    if (!m_advancedAllowed) {
        EnableWindow(item(IDC_ADVANCED), FALSE);
        ShowWindow(item(IDC_ADVANCED), SW_HIDE);
    }
    EnableWindow(item(IDC_CANCEL_TEST), FALSE);
    EnableWindow(item(IDC_REPORT), FALSE);
    for (int control : {IDC_ATA_LIGHT, IDC_ALDL_LIGHT, IDC_J1939_LIGHT}) {
        showImage(control, m_idleImage);
    }
    showImage(IDC_LEGEND, m_legendImage);

    if (m_bus != nullptr) {
        m_runner = std::make_unique<TestRunner>(*m_bus, *this);
    }
    return TRUE; // the focus goes to the first control, Run Test
}

void VelkorSelfTestDialog::showImage(int aControl, HBITMAP aImage) {
    const auto previous = reinterpret_cast<HBITMAP>(SendDlgItemMessageA(
        handle(), aControl, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(aImage)));
    // The first picture of each control is the one the template loaded for it, which the control
    // leaves to its owner; the dialog's own pictures are deleted with the dialog.
    if (previous != nullptr && previous != m_redImage && previous != m_greenImage &&
        previous != m_yellowImage && previous != m_idleImage && previous != m_legendImage) {
        DeleteObject(previous);
    }
}

bool VelkorSelfTestDialog::onCommand(int aId, int) {
    switch (aId) {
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
        // cancel line), though the runner and the Bus still end cleanly.
        shutdown();
        end(IDOK);
        return true;
    default:
        return false;
    }
}

bool VelkorSelfTestDialog::onMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam, INT_PTR& aResult) {
    switch (aMessage) {
    case WM_SYSCOMMAND:
        return OnSysCommand(aWParam);
    case WM_PAINT:
        return OnPaint();
    case WM_QUERYDRAGICON:
        aResult = reinterpret_cast<INT_PTR>(m_icon);
        return true;
    case WM_SET_LIGHT:
        showImage(lightControl(static_cast<BusLight>(aWParam)), image(static_cast<LightState>(aLParam)));
        return true;
    case WM_SET_RUN_CONTROLS: {
        const bool active = aWParam != 0;
        // The focus leaves a button that is about to be disabled for the one that takes its part.
        const HWND focus = GetFocus();
        EnableWindow(item(IDC_RUN_TEST), !active);
        EnableWindow(item(IDC_CANCEL_TEST), active);
        EnableWindow(item(IDC_REPORT), !active);
        EnableWindow(item(IDC_HARDWARE_VERSION), !active);
        if (m_advancedAllowed) {
            EnableWindow(item(IDC_ADVANCED), !active);
        }
        if (focus != nullptr && !IsWindowEnabled(focus)) {
            SendMessageA(handle(), WM_NEXTDLGCTL,
                         reinterpret_cast<WPARAM>(item(active ? IDC_CANCEL_TEST : IDC_RUN_TEST)), TRUE);
        }
        return true;
    }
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
        portFailureBox(static_cast<int>(aWParam), static_cast<std::uint64_t>(aLParam));
        return true;
    default:
        return false;
    }
}

bool VelkorSelfTestDialog::OnSysCommand(WPARAM aCommand) {
    if ((aCommand & 0xFFF0) == IDM_ABOUTBOX) {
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

bool VelkorSelfTestDialog::runActive() const {
    return m_runner != nullptr && m_runner->isRunActive();
}

void VelkorSelfTestDialog::updatePort(bool aReadControls) {
    if (aReadControls) {
        m_portChoice = IsDlgButtonChecked(handle(), IDC_COM2) == BST_CHECKED ? 1 : 0;
    }
    m_comPort = m_portChoice == 0 ? 1 : 2;
}

void VelkorSelfTestDialog::OnRunTest() {
    if (m_runner == nullptr || runActive()) {
        return;
    }
    updatePort(true);
    // The runner sets the controls for the run from its thread; until that arrives nothing may start a
    // second run or a version query.
    EnableWindow(item(IDC_RUN_TEST), FALSE);
    EnableWindow(item(IDC_HARDWARE_VERSION), FALSE);
    m_runner->start(m_comPort);
}

void VelkorSelfTestDialog::OnCancelTest() {
    if (m_runner != nullptr) {
        m_runner->cancel();
    }
}

void VelkorSelfTestDialog::OnReport() {
    if (runActive()) {
        return;
    }
    ReportDialog dialog;
    dialog.doModal(handle());
}

void VelkorSelfTestDialog::OnAdvanced() {
    if (!m_advancedAllowed || runActive()) {
        return;
    }
    TestMaskDialog dialog;
    dialog.doModal(handle());
}

void VelkorSelfTestDialog::OnHardwareVersion() {
    // The query needs the Bus's single connection: never while a run holds it.
    if (runActive() || m_bus == nullptr) {
        return;
    }
    updatePort(true);
    HardwareVersionDialog dialog(*m_bus, m_comPort, handle());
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
    // The tests are gone with the runner: nothing uses the Bus any more. Its destructor disconnects,
    // waits for its reader and unloads the library.
    m_bus.reset();
}

HBITMAP VelkorSelfTestDialog::image(LightState aState) const {
    switch (aState) {
    case LightState::Success:
        return m_greenImage;
    case LightState::NoTraffic:
        return m_yellowImage;
    case LightState::NoHardware:
        return m_redImage;
    case LightState::Idle:
        break;
    }
    return m_idleImage;
}

void VelkorSelfTestDialog::setLight(BusLight aLight, LightState aState) {
    PostMessageA(handle(), WM_SET_LIGHT, static_cast<WPARAM>(aLight), static_cast<LPARAM>(aState));
}

void VelkorSelfTestDialog::setRunControls(bool aRunActive) {
    PostMessageA(handle(), WM_SET_RUN_CONTROLS, aRunActive ? 1 : 0, 0);
}

void VelkorSelfTestDialog::setStatusText(const std::string& aText) {
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_status = aText;
    }
    PostMessageA(handle(), WM_SET_STATUS, 0, 0);
}

void VelkorSelfTestDialog::showPortFailure(int aComPort) {
    m_portPrompt.ask([&](std::uint64_t aTicket) {
        return PostMessageA(handle(), WM_PORT_FAILURE, static_cast<WPARAM>(aComPort), static_cast<LPARAM>(aTicket)) !=
               FALSE;
    });
}

void VelkorSelfTestDialog::portFailureBox(int aComPort, std::uint64_t aTicket) {
    if (!m_portPrompt.stillWanted()) {
        return;
    }
    MessageBoxA(handle(), texts::portFailureMessage(aComPort).c_str(), texts::PROGRAM_NAME,
                MB_OK | MB_ICONEXCLAMATION);
    m_portPrompt.answered(aTicket);
}

} // namespace selftest::win32
