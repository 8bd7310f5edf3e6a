#pragma once

#include "adapter/DeviceInformation.h"
#include "adapter/LinkFrame.h"
#include "adapter/LinkModeControl.h"
#include "adapter/MessageBuffer.h"
#include "adapter/Protocol.h"
#include "adapter/ProtocolInformation.h"
#include "adapter/QueueSignal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velkorrp {

// One connected RP1210 client: the binding of a configured device and a protocol to the queues
// through which the client and the cable exchange traffic. This part holds what does not depend on
// how the cable is reached: the queues, the framer, the client calls, the command set and the control
// conversation with the cable (mode requests, version query). SerialDevice adds the port and threads.
//
// Control payloads (frame type 31):
//   to the cable    00 m           set link mode m (mode 0 at close)
//   from the cable  02 m           the cable now runs mode m
//   to the cable    03             report the version
//   from the cable  04 v0..v4      the version: hardware number, then four firmware numbers
//
// Waiting. Nothing here polls. Each kind of wait blocks on an event that the change raises:
//   m_clientSignal   receive queue changed        -> blocking read
//   m_writerSignal   control requests / transmit  -> writer thread, blocking send waiting for room,
//                    queue changed, idle written     close waiting for the idle request to go out
//   m_controlSignal  control response arrived     -> waitForModeAck, readHardwareVersion
//   m_resultChanged  blocking send result stored  -> blocking send waiting for its result
//   m_callSignal     a client call left           -> close
// close sets m_closing and raises every one of them, so every wait ends at once with 148.
class Device : public LinkModeControl {
public:
    static constexpr std::int32_t DEFAULT_QUEUE_SIZE = 8192;
    static constexpr std::int32_t CONTROL_QUEUE_SIZE = 1024;
    static constexpr std::int32_t CONTROL_FRAME_TYPE = LinkFrame::CONTROL_FRAME_TYPE;
    static constexpr std::uint8_t CONTROL_SET_MODE = 0x00;
    static constexpr std::uint8_t CONTROL_MODE_ACK = 0x02;
    static constexpr std::uint8_t CONTROL_VERSION_REQUEST = 0x03;
    static constexpr std::uint8_t CONTROL_VERSION_REPORT = 0x04;
    static constexpr std::size_t VERSION_LENGTH = 5;
    // The largest message a client may give for the J1708 family.
    static constexpr std::uint32_t MAX_J1708_MESSAGE = 156;

    // Builds a connected device: the serial device for DeviceID 1 or 2, its framer, its port and
    // threads, and the mode handshake with the cable. Raises 134 (device), 136 (protocol), 142 (no
    // answer), 194 (port), 195 (threads); nothing is left behind on failure.
    static std::unique_ptr<Device> create(const DeviceInformation& p_deviceInfo,
                                          const ProtocolInformation& p_protocolInfo, void* p_windowHandle,
                                          std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing);

    // The cable's link mode for a protocol section number; none outside 0 to 9.
    static std::optional<std::int32_t> modeOf(std::int16_t p_protocolId);

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device() override;

    // Tells the cable to go idle (mode 0), waits until the writer has sent that request (at most
    // 100 ms), sets m_closing, wakes every waiter, waits for the client calls inside the device to
    // leave and stops the threads. Raises Exception (148) when the device was already closed.
    virtual void close();
    virtual std::int16_t send(const std::uint8_t* p_message, std::int16_t p_size, std::int16_t p_notify,
                              std::int16_t p_block);
    virtual std::int16_t read(std::uint8_t* p_buffer, std::int16_t p_size, std::int16_t p_block);
    virtual std::int16_t command(std::int16_t p_number, std::uint8_t* p_data, std::int16_t p_size);

    // True when this device was built on that very configuration entry.
    bool isDevice(const DeviceInformation& p_deviceInfo) const {
        return &m_deviceInformation == &p_deviceInfo;
    }

    const DeviceInformation& deviceInformation() const { return m_deviceInformation; }
    const ProtocolInformation& protocolInformation() const { return m_protocolInformation; }
    // Stored as given at connect; nothing in the library uses them.
    void* windowHandle() const { return m_windowHandle; }
    bool isAppPacketizing() const { return m_appPacketizing; }

    void setEcho(bool p_on);
    // Queues the request for p_mode on the control channel. Acknowledgements still queued from
    // earlier requests are dropped first, so that a wait for this request's answer cannot end on one
    // of them.
    void sendModeRequest(std::int32_t p_mode) override;
    // Waits up to p_seconds for the cable's next mode acknowledgement; true when it names p_mode.
    // Ends as soon as an acknowledgement arrives, or with false when the device closes.
    bool waitForModeAck(std::int32_t p_mode, std::int32_t p_seconds) override;
    // Queues the mode request of the client's protocol again (the keep-alive).
    void resendMode();
    // Asks the cable for its version and waits up to 2 s; true with the five bytes in p_version.
    bool readHardwareVersion(std::vector<std::uint8_t>& p_version);

protected:
    Device(const DeviceInformation& p_deviceInfo, const ProtocolInformation& p_protocolInfo,
           void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing);

    // Stops and joins the threads of the subclass; called by close after m_closing is set.
    virtual void stopThreads();
    // True on the thread that receives from the cable: waitForModeAck then reads the line itself.
    virtual bool isReceivingThread() const;
    // On the receiving thread: takes what the line has (at most one port read) and dispatches the
    // frames: control responses to m_controlResponses, data frames parked for later. True when a
    // control response arrived.
    virtual bool pumpReceiver();
    // On the receiving thread: takes in everything the line holds already (control responses to
    // m_controlResponses, data frames parked), so that an answer to an earlier request that waits
    // unread on the line is not taken for the answer to the next one.
    virtual void drainReceiver();

    // For the threads of the subclass.
    void addControlResponse(std::unique_ptr<Message> p_response);
    // Stores a written message's result for its blocking sender, if it still waits for it.
    void storeSendResult(const Message& p_message, std::int16_t p_result);
    // The writer's wait for work; false when the device is closing.
    bool waitForWork();
    std::unique_ptr<Message> nextOutgoing();
    void markIdleWritten();
    // Raises every event, so that every waiter looks at its condition again.
    void wakeAll();
    bool closing() const { return m_closing.load(); }

    Protocol& protocol() { return *m_protocol; }

    // Fields in the order of the device's description.
    bool m_appPacketizing;
    void* m_windowHandle;
    const ProtocolInformation& m_protocolInformation;
    const DeviceInformation& m_deviceInformation;
    std::unique_ptr<Protocol> m_protocol;
    std::atomic<bool> m_closing{false};
    std::atomic<std::uint32_t> m_readsInProgress{0};
    std::atomic<std::uint32_t> m_sendsInProgress{0};
    std::atomic<bool> m_readerRunning{false};
    std::atomic<bool> m_writerRunning{false};
    // Events; declared before the queues that raise them.
    QueueSignal m_clientSignal;
    QueueSignal m_writerSignal;
    QueueSignal m_controlSignal;
    QueueSignal m_callSignal;
    MessageBuffer m_receiveQueue;
    MessageBuffer m_transmitQueue;
    MessageBuffer m_controlResponses;
    MessageBuffer m_controlRequests;
    std::atomic<bool> m_echo{false};

private:
    // Counts a client call inside the device; wakes close when the last one leaves while it waits.
    class CallScope {
    public:
        CallScope(Device& p_device, std::atomic<std::uint32_t>& p_counter);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        Device& m_device;
        std::atomic<std::uint32_t>& m_counter;
    };

    void checkConnected() const;
    bool isJ1708Family() const;
    std::int16_t sendBlocking(std::unique_ptr<Message> p_message);
    // Empties the transmit queue; a blocking send whose message was in it ends with 159.
    void clearTransmitQueue();
    void clearClientQueues();
    // Looks through the control responses once for the first of kind p_kind (02 or 04) that is at
    // least p_minimumSize long; others are put back, shorter ones of that kind dropped.
    std::unique_ptr<Message> takeControlResponse(std::uint8_t p_kind, std::size_t p_minimumSize);
    // Waits until a control response of kind p_kind arrives, the deadline passes or the device closes.
    std::unique_ptr<Message> awaitControlResponse(std::uint8_t p_kind, std::size_t p_minimumSize,
                                                  std::chrono::steady_clock::time_point p_deadline);
    void waitForCallsToLeave();

    std::int16_t filterJ1939(const std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t filterCan(const std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t filterJ1708(const std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t versionCommand(std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t checksumCommand(const std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t echoCommand(const std::uint8_t* p_data, std::int16_t p_size);

    // Control responses that arrived so far; waiters compare it with what they saw.
    std::atomic<std::uint64_t> m_controlArrivals{0};
    // The blocking send of this device waiting for its result, and the lock under which the writer
    // (or a clear) hands the result over.
    std::mutex m_resultMutex;
    std::condition_variable m_resultChanged;
    const Message* m_blockingMessage{nullptr};
    // The writer has sent the idle request that close queued.
    std::atomic<bool> m_idleWritten{false};
    std::atomic<bool> m_closeBegun{false};
};

} // namespace velkorrp
