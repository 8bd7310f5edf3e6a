#include "selftest/ui/wx/VelkorSelfTestDialog.h"

#include "selftest/core/AdapterLibrary.h"
#include "selftest/core/BusCheckDefinition.h"
#include "selftest/core/TestMasks.h"
#include "selftest/core/TestRunner.h"
#include "selftest/core/Texts.h"
#include "selftest/ui/wx/CAboutDlg.h"
#include "selftest/ui/wx/DialogUnits.h"
#include "selftest/ui/wx/HardwareVersionDialog.h"
#include "selftest/ui/wx/LightImages.h"
#include "selftest/ui/wx/ReportDialog.h"
#include "selftest/ui/wx/TestMaskDialog.h"
#include "selftest/ui/wx/UserPrompts.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

namespace selftest {

namespace {

// The window's texts that are both measured (to fit the dialog units to the font) and shown.
constexpr const char* NO_HARDWARE_LABEL = "Hardware not responding";
constexpr const char* NO_TRAFFIC_LABEL = "No message traffic";
constexpr const char* STATUS_LABEL = "Test Status";
constexpr const char* HARDWARE_VERSION_LABEL = "Hardware Version ...";
constexpr const char* CANCEL_TEST_LABEL = "Cancel Test";
constexpr const char* ADVANCED_LABEL = "Advanced ...";
constexpr const char* COM1_LABEL = "COM1";

} // namespace

VelkorSelfTestDialog::VelkorSelfTestDialog(std::unique_ptr<AdapterLibrary> p_adapter, wxWindow* p_parent)
    : m_adapter(std::move(p_adapter)) {
    // A caption with the system menu and close box; no minimise or maximise box.
    Create(p_parent, wxID_ANY, texts::PROGRAM_TITLE, wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    const DialogUnits units(*this, {{NO_HARDWARE_LABEL, 79, 2},
                                    {NO_TRAFFIC_LABEL, 61, 2},
                                    {STATUS_LABEL, 41, 2},
                                    {HARDWARE_VERSION_LABEL, 74, BUTTON_PADDING},
                                    {CANCEL_TEST_LABEL, 50, BUTTON_PADDING},
                                    {ADVANCED_LABEL, 50, BUTTON_PADDING},
                                    {COM1_LABEL, 35, INDICATOR_WIDTH}});
    SetClientSize(units.size(166, 162));

    // The lights are 8 x 7 dialog units: draw them at the whole multiple of 12 pixels that fits.
    const wxSize lightSize = units.size(8, 7);
    m_scale = std::max(1, std::min(lightSize.GetWidth(), lightSize.GetHeight()) / LightImages::LIGHT_SIZE);
    using Image = MainWindowModel::LightImage;
    m_icon.CopyFromBitmap(LightImages::lightBitmap(Image::Green, 4));
    for (Image image : {Image::Grey, Image::Green, Image::Yellow, Image::Red}) {
        m_lightImages[static_cast<std::size_t>(image)] = LightImages::lightBitmap(image, m_scale);
    }

    createControls(units);

    Bind(wxEVT_INIT_DIALOG, &VelkorSelfTestDialog::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &VelkorSelfTestDialog::OnRunTest, this, ID_RUN);
    Bind(wxEVT_BUTTON, &VelkorSelfTestDialog::OnCancelTest, this, ID_CANCEL_TEST);
    Bind(wxEVT_BUTTON, &VelkorSelfTestDialog::OnReport, this, ID_REPORT);
    Bind(wxEVT_BUTTON, &VelkorSelfTestDialog::OnAdvanced, this, ID_ADVANCED);
    Bind(wxEVT_BUTTON, &VelkorSelfTestDialog::OnHardwareVersion, this, ID_HARDWARE_VERSION);
    Bind(wxEVT_BUTTON, &VelkorSelfTestDialog::OnExit, this, wxID_CANCEL);
    Bind(wxEVT_RADIOBUTTON, &VelkorSelfTestDialog::OnPortChosen, this, ID_COM1, ID_COM2);
    Bind(wxEVT_CLOSE_WINDOW, &VelkorSelfTestDialog::OnClose, this);
    Bind(wxEVT_MENU, &VelkorSelfTestDialog::OnAbout, this, ID_ABOUT);
    Bind(wxEVT_CONTEXT_MENU, &VelkorSelfTestDialog::OnContextMenu, this);
    Bind(wxEVT_CHAR_HOOK, &VelkorSelfTestDialog::OnCharHook, this);
}

VelkorSelfTestDialog::~VelkorSelfTestDialog() {
    shutdown();
}

void VelkorSelfTestDialog::createControls(const DialogUnits& p_units) {
    auto at = [&p_units](int p_x, int p_y) { return p_units.point(p_x, p_y); };
    auto size = [&p_units](int p_width, int p_height) { return p_units.size(p_width, p_height); };

    // Group boxes first, so that they lie below the controls they frame; the focus order of the
    // other controls is that of their creation.
    new wxStaticBox(this, wxID_ANY, "Port Select", at(111, 113), size(48, 32));
    new wxStaticBox(this, wxID_ANY, "Test Result Legend", at(7, 113), size(99, 45));
    new wxStaticBox(this, wxID_ANY, "Tests", at(15, 23), size(75, 59));

    m_runButton = new wxButton(this, ID_RUN, "Run Test", at(99, 6), size(50, 14));
    m_cancelButton = new wxButton(this, ID_CANCEL_TEST, CANCEL_TEST_LABEL, at(99, 26), size(50, 14));
    m_reportButton = new wxButton(this, ID_REPORT, "Report ...", at(99, 46), size(50, 14));
    m_exitButton = new wxButton(this, wxID_CANCEL, "Exit", at(99, 66), size(50, 14));
    m_advancedButton = new wxButton(this, ID_ADVANCED, ADVANCED_LABEL, at(110, 147), size(50, 11));
    m_hardwareButton =
        new wxButton(this, ID_HARDWARE_VERSION, HARDWARE_VERSION_LABEL, at(17, 6), size(74, 13));

    const wxBitmap& idle = m_lightImages[static_cast<std::size_t>(MainWindowModel::LightImage::Grey)];
    m_ataLight = new wxStaticBitmap(this, ID_ATA_LIGHT, idle, at(23, 38), size(8, 7));
    m_aldlLight = new wxStaticBitmap(this, ID_ALDL_LIGHT, idle, at(23, 54), size(8, 7));
    m_j1939Light = new wxStaticBitmap(this, ID_J1939_LIGHT, idle, at(23, 70), size(8, 7));
    new wxStaticText(this, wxID_ANY, ATA_CHECK.name, at(35, 38), size(19, 9));
    new wxStaticText(this, wxID_ANY, ALDL_CHECK.name, at(35, 54), size(32, 9));
    new wxStaticText(this, wxID_ANY, J1939_CHECK.name, at(35, 70), size(25, 9));

    // A radio button of 8 dialog units is lower than GTK's smallest indicator (GTK warns on every
    // start when it is asked to draw one in less): each gets the height it needs, as far as the 10
    // units from one button's row to the next allow, centred on its row.
    const int rowPitch = at(0, 134).y - at(0, 124).y;
    auto radio = [&](int p_id, const char* p_label, int p_y, long p_style) {
        auto* button = new wxRadioButton(this, p_id, p_label, at(117, p_y), wxDefaultSize, p_style);
        const wxSize row = size(35, 8);
        const int height = std::max(row.GetHeight(), std::min(rowPitch, button->GetBestSize().GetHeight()));
        button->SetSize(wxRect(at(117, p_y) - wxPoint(0, (height - row.GetHeight()) / 2),
                               wxSize(row.GetWidth(), height)));
        return button;
    };
    m_com1 = radio(ID_COM1, COM1_LABEL, 124, wxRB_GROUP);
    m_com2 = radio(ID_COM2, "COM2", 134, 0);

    // The status line: a label in a sunken frame.
    auto* statusFrame = new wxPanel(this, wxID_ANY, at(7, 96), size(152, 11), wxBORDER_SUNKEN);
    const wxSize inside = statusFrame->GetClientSize();
    m_statusText = new wxStaticText(statusFrame, ID_STATUS, wxEmptyString, wxPoint(2, 0),
                                    wxSize(std::max(1, inside.GetWidth() - 4), inside.GetHeight()),
                                    wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    new wxStaticText(this, wxID_ANY, STATUS_LABEL, at(7, 87), size(41, 8));

    // The legend's circles are centred on the rows of its three texts, whatever the font makes of
    // the dialog units.
    const int first = at(0, 126).y + size(0, 8).GetHeight() / 2;
    const int last = at(0, 145).y + size(0, 8).GetHeight() / 2;
    const int pitch = std::max(1, (last - first) / 2);
    const int diameter = std::min(LightImages::LEGEND_DIAMETER * m_scale, std::max(3, pitch - 2));
    m_legendImage = LightImages::legendBitmap(diameter, pitch, m_scale);
    const int legendLeft = at(22, 0).x - m_legendImage.GetWidth();
    m_legend =
        new wxStaticBitmap(this, ID_LEGEND, m_legendImage,
                           wxPoint(legendLeft, first - m_scale - diameter / 2), m_legendImage.GetSize());
    new wxStaticText(this, wxID_ANY, "Success", at(23, 126), size(41, 8));
    new wxStaticText(this, wxID_ANY, NO_TRAFFIC_LABEL, at(23, 136), size(61, 8));
    new wxStaticText(this, wxID_ANY, NO_HARDWARE_LABEL, at(23, 145), size(79, 8));
}

void VelkorSelfTestDialog::OnInitDialog(wxInitDialogEvent& p_event) {
    m_model = MainWindowModel(allowTestMaskChanges());
    m_com1->SetValue(m_model.comPort() == 1);
    m_com2->SetValue(m_model.comPort() == 2);
    SetIcon(m_icon);

    drawButtons();
    drawLights();
    m_legend->SetBitmap(m_legendImage);

    if (m_adapter != nullptr) {
        m_runner = std::make_unique<TestRunner>(*m_adapter, *this);
    }
    m_runButton->SetFocus();
    p_event.Skip(false);
}

void VelkorSelfTestDialog::readPort() {
    if (m_model.choosePort(m_com2->GetValue())) {
        drawLights();
    }
}

void VelkorSelfTestDialog::OnPortChosen(wxCommandEvent&) {
    readPort();
}

void VelkorSelfTestDialog::drawLights() {
    for (BusLight bus : {BusLight::Ata, BusLight::Aldl, BusLight::J1939}) {
        drawLight(bus);
    }
}

void VelkorSelfTestDialog::OnRunTest(wxCommandEvent&) {
    if (m_runner == nullptr || !m_model.buttons().runTest) {
        return;
    }
    readPort();
    m_model.runRequested();
    drawButtons();
    m_runner->start(m_model.comPort());
}

void VelkorSelfTestDialog::cancelTest() {
    if (m_runner != nullptr) {
        m_runner->cancel();
    }
}

void VelkorSelfTestDialog::OnCancelTest(wxCommandEvent&) {
    cancelTest();
}

void VelkorSelfTestDialog::OnReport(wxCommandEvent&) {
    if (!m_model.buttons().report) {
        return;
    }
    ReportDialog dialog(nullptr, report());
    dialog.ShowModal();
}

void VelkorSelfTestDialog::OnAdvanced(wxCommandEvent&) {
    if (!m_model.buttons().advancedEnabled) {
        return;
    }
    TestMaskDialog dialog(nullptr);
    dialog.ShowModal();
}

void VelkorSelfTestDialog::OnHardwareVersion(wxCommandEvent&) {
    // Disabled during a run, which holds the library's only connection.
    if (!m_model.buttons().hardwareVersion) {
        return;
    }
    readPort();
    if (m_adapter == nullptr) {
        return;
    }
    HardwareVersionDialog dialog(nullptr, *m_adapter, m_model.comPort());
    if (dialog.hasVersion()) {
        dialog.ShowModal();
    }
}

void VelkorSelfTestDialog::exitDialog() {
    cancelTest();
    shutdown();
    closeWith(wxID_CANCEL);
}

void VelkorSelfTestDialog::OnExit(wxCommandEvent&) {
    exitDialog();
}

void VelkorSelfTestDialog::OnClose(wxCloseEvent&) {
    exitDialog();
}

void VelkorSelfTestDialog::closeWith(int p_result) {
    if (IsModal()) {
        EndModal(p_result);
    } else {
        SetReturnCode(p_result);
        Hide();
    }
}

void VelkorSelfTestDialog::shutdown() {
    m_portPrompt.close();
    if (m_runner != nullptr) {
        if (m_runner->isRunActive()) {
            m_runner->cancel();
        }
        m_runner->wait();
        m_finalReport = m_runner->report();
        m_runner.reset();
    }
    // The checks are gone with the runner: nothing uses the AdapterLibrary any more. Its destructor
    // disconnects, waits for its reader and unloads the library.
    m_adapter.reset();
}

void VelkorSelfTestDialog::OnAbout(wxCommandEvent&) {
    CAboutDlg dialog(this);
    dialog.ShowModal();
}

void VelkorSelfTestDialog::OnContextMenu(wxContextMenuEvent&) {
    wxMenu menu;
    menu.Append(ID_ABOUT, wxString::FromUTF8(texts::aboutMenuItem()));
    PopupMenu(&menu);
}

void VelkorSelfTestDialog::OnCharHook(wxKeyEvent& p_event) {
    const int key = p_event.GetKeyCode();
    if (key == WXK_F1 && !p_event.HasAnyModifiers()) {
        wxCommandEvent about(wxEVT_MENU, ID_ABOUT);
        OnAbout(about);
        return;
    }
    // Enter on a control that is no push button is the dialog's OK: it closes the window without the
    // steps of Exit (no cancel line), though the runner and the AdapterLibrary still end cleanly.
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && dynamic_cast<wxButton*>(FindFocus()) == nullptr) {
        shutdown();
        closeWith(wxID_OK);
        return;
    }
    p_event.Skip();
}

wxStaticBitmap* VelkorSelfTestDialog::light(BusLight p_light) const {
    switch (p_light) {
    case BusLight::Ata:
        return m_ataLight;
    case BusLight::Aldl:
        return m_aldlLight;
    case BusLight::J1939:
        break;
    }
    return m_j1939Light;
}

std::string VelkorSelfTestDialog::report() const {
    return m_runner != nullptr ? m_runner->report() : m_finalReport;
}

void VelkorSelfTestDialog::drawButtons() {
    const MainWindowModel::Buttons shown = m_model.buttons();
    m_runButton->Enable(shown.runTest);
    m_cancelButton->Enable(shown.cancelTest);
    m_reportButton->Enable(shown.report);
    m_hardwareButton->Enable(shown.hardwareVersion);
    m_advancedButton->Enable(shown.advancedEnabled);
    m_advancedButton->Show(shown.advancedShown);
}

void VelkorSelfTestDialog::drawLight(BusLight p_light) {
    light(p_light)->SetBitmap(m_lightImages[static_cast<std::size_t>(m_model.lightImage(p_light))]);
}

void VelkorSelfTestDialog::setLight(BusLight p_light, LightState p_state) {
    CallAfter([this, p_light, p_state] {
        m_model.setLight(p_light, p_state);
        drawLight(p_light);
    });
}

void VelkorSelfTestDialog::setRunControls(bool p_runActive) {
    CallAfter([this, p_runActive] {
        if (m_model.setRunActive(p_runActive)) {
            drawLights();
        }
        drawButtons();
    });
}

void VelkorSelfTestDialog::setStatusText(const std::string& p_text) {
    CallAfter([this, text = wxString::FromUTF8(p_text)] { m_statusText->SetLabel(text); });
}

void VelkorSelfTestDialog::showPortFailure(int p_comPort) {
    showPortFailureWithReasons(p_comPort, {});
}

void VelkorSelfTestDialog::showPortFailureWithReasons(int p_comPort,
                                                      const std::vector<std::string>& p_reasons) {
    const std::string text = texts::withReasons(texts::portFailureMessage(p_comPort), p_reasons);
    m_portPrompt.ask([&](std::uint64_t p_ticket) {
        CallAfter([this, text, p_ticket] {
            if (!m_portPrompt.stillWanted()) {
                return;
            }
            UserPrompts::current().messageBox(wxString::FromUTF8(text), wxOK | wxCENTRE, this);
            m_portPrompt.answered(p_ticket);
        });
        return true;
    });
}

} // namespace selftest
