#pragma once

#include "selftest/core/MainWindowModel.h"
#include "selftest/core/PromptGate.h"
#include "selftest/core/RunnerView.h"

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class wxButton;
class wxRadioButton;
class wxStaticBitmap;
class wxStaticText;

namespace selftest {

class AdapterLibrary;
class DialogUnits;
class TestRunner;

// The main window: the port choice, Run Test and Cancel Test, one light per bus with the legend, and
// the buttons that open the report, test selection and hardware version windows.
//
// What the buttons and lights show is the MainWindowModel's answer; the window only draws it. The
// runner and the library's reader thread reach the window through RunnerView; every change they ask
// for is queued to the UI thread. The window owns the AdapterLibrary that the application bound and
// the runner (and with it the checks), which it gives that library; once it is closed it deletes
// both, the library last.
class VelkorSelfTestDialog : public wxDialog, public RunnerView {
public:
    // Control ids of the window.
    enum : int {
        ID_REPORT = 1001,
        ID_RUN = 1002,
        ID_ATA_LIGHT = 1004,
        ID_ALDL_LIGHT = 1005,
        ID_J1939_LIGHT = 1006,
        ID_CANCEL_TEST = 1007,
        ID_COM1 = 1008,
        ID_COM2 = 1009,
        ID_LEGEND = 1011,
        ID_STATUS = 1012,
        ID_ADVANCED = 1016,
        ID_HARDWARE_VERSION = 1022,
        ID_ABOUT = 16,
    };

    explicit VelkorSelfTestDialog(std::unique_ptr<AdapterLibrary> p_adapter, wxWindow* p_parent = nullptr);
    ~VelkorSelfTestDialog() override;

    // Ends the window's work: cancels a run, waits for the runner thread, deletes the checks and then
    // the AdapterLibrary. Safe to call more than once; the destructor calls it too.
    void shutdown();
    // Whether the window still holds its AdapterLibrary (until shutdown).
    bool hasBus() const { return m_adapter != nullptr; }

    void setLight(BusLight p_light, LightState p_state) override;
    void setRunControls(bool p_runActive) override;
    void setStatusText(const std::string& p_text) override;
    void showPortFailure(int p_comPort) override;
    void showPortFailureWithReasons(int p_comPort, const std::vector<std::string>& p_reasons) override;

    // What a light shows now (UI thread).
    LightState lightState(BusLight p_light) const { return m_model.light(p_light); }
    // 1 for COM1, 2 for COM2, as last read from the radio buttons.
    std::int16_t comPort() const { return m_model.comPort(); }
    // The report of the last run; after shutdown, the report as the runner left it.
    std::string report() const;
    int scale() const { return m_scale; }

private:
    void createControls(const DialogUnits& p_units);
    void OnInitDialog(wxInitDialogEvent& p_event);
    void OnRunTest(wxCommandEvent& p_event);
    // A port radio button chosen: the lights of a run on the other port go back to idle.
    void OnPortChosen(wxCommandEvent& p_event);
    void OnCancelTest(wxCommandEvent& p_event);
    void OnReport(wxCommandEvent& p_event);
    void OnAdvanced(wxCommandEvent& p_event);
    void OnHardwareVersion(wxCommandEvent& p_event);
    void OnExit(wxCommandEvent& p_event);
    void OnClose(wxCloseEvent& p_event);
    void OnAbout(wxCommandEvent& p_event);
    void OnContextMenu(wxContextMenuEvent& p_event);
    void OnCharHook(wxKeyEvent& p_event);

    void cancelTest();
    void exitDialog();
    void closeWith(int p_result);
    void readPort();
    void drawButtons();
    void drawLight(BusLight p_light);
    void drawLights();
    wxStaticBitmap* light(BusLight p_light) const;

    wxButton* m_advancedButton = nullptr;
    wxStaticBitmap* m_legend = nullptr;
    wxButton* m_exitButton = nullptr;
    wxButton* m_runButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxButton* m_reportButton = nullptr;
    wxButton* m_hardwareButton = nullptr;
    wxStaticBitmap* m_j1939Light = nullptr;
    wxStaticBitmap* m_ataLight = nullptr;
    wxStaticBitmap* m_aldlLight = nullptr;
    wxRadioButton* m_com1 = nullptr;
    wxRadioButton* m_com2 = nullptr;
    MainWindowModel m_model{false}; // made again at initialisation, with the setting read then
    wxIcon m_icon;
    std::array<wxBitmap, 4> m_lightImages; // by MainWindowModel::LightImage
    wxBitmap m_legendImage;
    int m_scale = 1;
    wxStaticText* m_statusText = nullptr;
    std::unique_ptr<AdapterLibrary> m_adapter;
    std::unique_ptr<TestRunner> m_runner;
    std::string m_finalReport; // the runner's report, kept at shutdown

    // A port failure box asked for by the runner thread: the runner waits until the box has been
    // closed or the window is shutting down.
    PromptGate m_portPrompt;
};

} // namespace selftest
