#pragma once

#include "adapter/Device.h"
#include "adapter/FrameAssembler.h"
#include "adapter/SerialPort.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace velkorrp {

// The device that reaches the cable through a serial port. It owns the port and two threads:
// - the reader turns the bytes from the cable into frames (FrameAssembler) and the frames into
//   messages: control frames (type 31) for m_controlResponses, data frames through the framer's
//   decode into the receive queue;
// - the writer takes control requests before client messages, frames them (LinkFrame) and writes
//   each frame with one port write.
//
// The high-speed J1708 framer's decode waits on the reader thread for the cable's acknowledgement.
// That wait reads the line itself (pumpReceiver): control frames go to m_controlResponses at once,
// so the acknowledgement ends the wait; data frames are parked and the reader decodes them, in
// arrival order, right after the decode in progress returns.
class SerialDevice : public Device {
public:
    static constexpr std::uint32_t BAUD_RATE = 115200;
    static constexpr std::uint32_t READ_TIMEOUT_MS = 5;
    static constexpr std::uint32_t WRITE_TIMEOUT_MS = 500;
    // Empty reads in a row (about one second) before the mode request is sent again.
    static constexpr std::uint32_t SILENT_READS_BEFORE_KEEP_ALIVE = 200;

    // Builds the device part, opens the port (194 "The COM port could not be opened.") and starts
    // the reader and the writer (195 "The read and write threads could not be created."). On failure
    // nothing stays open or running.
    SerialDevice(const DeviceInformation& p_deviceInfo, const ProtocolInformation& p_protocolInfo,
                 void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing);
    // Stops the threads if close did not, then closes the port.
    ~SerialDevice() override;

protected:
    void stopThreads() override;
    bool isReceivingThread() const override;
    bool pumpReceiver() override;
    void drainReceiver() override;

private:
    void readerLoop();
    void writerLoop();

    // Reads what the line has (waiting at most READ_TIMEOUT_MS for the first byte) into m_input;
    // a failed read counts as an empty one. Counts silence for the keep-alive.
    bool fillInput();
    // Takes the next byte of m_input into the assembler; true when it completed a frame.
    bool pushNextByte();
    void dispatchFrame(const Frame& p_frame);
    void deliverData(std::uint8_t p_type, std::span<const std::uint8_t> p_payload);
    void deliverParked();

    // 0, 141 (the payload cannot be framed) or 142 (the port did not take the whole frame).
    std::int16_t writeFrame(std::int32_t p_type, const std::vector<std::uint8_t>& p_payload);
    void transmit(std::unique_ptr<Message> p_message);

    std::unique_ptr<SerialPort> m_port;

    // Receiving state, used by the reader thread only (also inside a decode that waits).
    FrameAssembler m_assembler;
    std::array<std::uint8_t, 256> m_input{};
    std::size_t m_inputLength{0};
    std::size_t m_inputNext{0};
    std::uint32_t m_silentReads{0};
    std::deque<Frame> m_parked;
    bool m_draining{false}; // reader thread only: a keep-alive inside a drain does not drain again
    std::vector<std::uint8_t> m_decoding;

    // Writing state, used by the writer thread only.
    std::vector<std::uint8_t> m_payload;

    // Set by the reader thread itself, so it is known before the thread object is stored.
    std::atomic<std::thread::id> m_readerId{};
    std::thread m_reader;
    std::thread m_writer;
};

} // namespace velkorrp
