#pragma once

#include "selftest/core/MainWindowModel.h"
#include "selftest/core/PromptGate.h"
#include "selftest/core/RunnerView.h"
#include "selftest/ui/win32/ModalDialog.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace selftest {
class AdapterLibrary;
class TestRunner;
} // namespace selftest

namespace selftest::win32 {

// The main dialog (template 102): the port choice, Run Test and Cancel Test, one light per bus with
// the legend, the buttons that open the report, test selection and hardware version dialogs, and the
// About item of the system menu.
//
// What the buttons and lights show is the MainWindowModel's answer; the dialog only draws it.
// The runner and the AdapterLibrary's reader thread reach the dialog through RunnerView; each change they ask
// for is posted to the dialog as one of the messages below and made on the user interface thread, so neither
// ever waits for that thread (the port message waits for its box to close, or for the dialog's shutdown). The
// dialog owns the AdapterLibrary that the application bound and the runner, with the tests, which it gives
// that AdapterLibrary; shutdown() deletes both, the AdapterLibrary last.
class VelkorSelfTestDialog : public ModalDialog, public RunnerView {
public:
    // Posted to the dialog by the runner and the reader thread.
    static constexpr UINT WM_SET_LIGHT = WM_APP + 1;        // wParam BusLight, lParam LightState
    static constexpr UINT WM_SET_RUN_CONTROLS = WM_APP + 2; // wParam: a run is active
    static constexpr UINT WM_SET_STATUS = WM_APP + 3;       // the latest status text
    static constexpr UINT WM_PORT_FAILURE = WM_APP + 4;     // lParam the ticket; the text is m_portMessage

    explicit VelkorSelfTestDialog(std::unique_ptr<AdapterLibrary> p_adapter);
    ~VelkorSelfTestDialog() override;

    // Ends the dialog's work: cancels a run, waits for the runner thread, deletes the tests and then
    // the AdapterLibrary (which unloads the library). Safe to call more than once; the destructor calls it
    // too.
    void shutdown();

    void setLight(BusLight p_light, LightState p_state) override;
    void setRunControls(bool p_runActive) override;
    void setStatusText(const std::string& p_text) override;
    void showPortFailure(int p_comPort) override;
    void showPortFailureWithReasons(int p_comPort, const std::vector<std::string>& p_reasons) override;

private:
    BOOL onInitDialog() override;
    bool onCommand(int p_id, int p_notification) override;
    bool onMessage(UINT p_message, WPARAM p_wParam, LPARAM p_lParam, INT_PTR& p_result) override;

    void OnRunTest();
    // A port radio button chosen: the lights of a run on the other port go back to idle.
    void OnPortChosen();
    void OnCancelTest();
    void OnReport();
    void OnAdvanced();
    void OnHardwareVersion();
    void OnExit();
    void OnAbout();
    bool OnSysCommand(WPARAM p_command);
    bool OnPaint();

    void readPort();
    void drawButtons();
    void drawLight(BusLight p_light);
    void drawLights();
    void showImage(int p_control, HBITMAP p_image);
    void portFailureBox(std::uint64_t p_ticket);

    MainWindowModel m_model{false}; // made again at initialisation, with the setting read then
    HICON m_icon = nullptr;
    HICON m_smallIcon = nullptr;
    std::array<HBITMAP, 4> m_lightImages{}; // by MainWindowModel::LightImage
    HBITMAP m_legendImage = nullptr;

    std::unique_ptr<AdapterLibrary> m_adapter;
    std::unique_ptr<TestRunner> m_runner;

    std::mutex m_statusMutex; // the status text posted last, taken by WM_SET_STATUS
    std::string m_status;

    // A port message asked for by the runner thread: the runner waits until its box has been closed
    // or the dialog is shutting down. Its text, with the reasons, is set before WM_PORT_FAILURE is
    // posted and read when the box is shown; one runner asks for one message at a time.
    PromptGate m_portPrompt;
    std::mutex m_portMessageMutex;
    std::string m_portMessage;
};

} // namespace selftest::win32
