#include "adapter/networks/Iso15765Network.h"

#include "VelkorRP.h"
#include "adapter/framers/CableIdentifier.h"
#include "adapter/framers/Iso15765Format.h"

#include <algorithm>
#include <utility>

namespace velkorrp {

namespace {

using iso15765::Address;
namespace format = iso15765format;

// Command 34's entry: type, incoming identifier (4) and address byte, outgoing identifier (4) and
// address byte, block size, STmin, STmin for sending (2, least significant first).
constexpr std::size_t INCOMING_AT = 1;
constexpr std::size_t OUTGOING_AT = 6;
constexpr std::size_t BLOCK_SIZE_AT = 11;
constexpr std::size_t ST_MIN_AT = 12;
constexpr std::size_t ST_MIN_SEND_AT = 13;
constexpr std::uint16_t RECEIVERS_ST_MIN = 0xFFFF;
// Normal fixed addressing, physical: 18DA<target><source>.
constexpr std::uint32_t FIXED_PHYSICAL_MASK = 0x00FF0000u;
constexpr std::uint32_t FIXED_PHYSICAL = 0x00DA0000u;

iso15765::Frame frameOf(std::span<const std::uint8_t> p_payload) {
    const std::size_t count = std::min<std::size_t>(p_payload[CABLE_HEADER_SIZE - 1], CABLE_MAX_DATA);
    return iso15765::Frame::make(readCableIdentifier(p_payload), p_payload.subspan(CABLE_HEADER_SIZE, count));
}

Address addressOf(std::uint8_t p_type, std::span<const std::uint8_t> p_identifier, std::uint8_t p_extension) {
    const bool extended = format::hasExtendedAddress(p_type);
    return Address{format::readIdentifier(p_identifier) & 0x1FFFFFFFu, extended, p_extension}.normalized();
}

// The flow controls of a message to p_to without an entry: the reverse of a normal fixed address.
Address reverseOf(const Address& p_to) {
    if ((p_to.identifier & FIXED_PHYSICAL_MASK) != FIXED_PHYSICAL) {
        return p_to;
    }
    const std::uint32_t target = (p_to.identifier >> 8) & 0xFF;
    const std::uint32_t source = p_to.identifier & 0xFF;
    return Address{(p_to.identifier & 0x1FFF0000u) | (source << 8) | target, p_to.extended, p_to.extension};
}

std::uint8_t receiveResult(iso15765::ReceiveFailure p_failure) {
    switch (p_failure) {
    case iso15765::ReceiveFailure::TimedOut:
        return N_TIMEOUT_Cr;
    case iso15765::ReceiveFailure::WrongSequence:
        return N_WRONG_SN;
    case iso15765::ReceiveFailure::Interrupted:
        return N_UNEXP_PDU;
    case iso15765::ReceiveFailure::TooLarge:
    case iso15765::ReceiveFailure::NoRoom:
        break;
    }
    return N_BUFFER_OVERFLOW;
}

std::uint8_t transmitResult(iso15765::TransmitFailure p_failure) {
    switch (p_failure) {
    case iso15765::TransmitFailure::None:
        return N_OK;
    case iso15765::TransmitFailure::WriteTimedOut:
        return N_TIMEOUT_A;
    case iso15765::TransmitFailure::FlowTimedOut:
        return N_TIMEOUT_Bs;
    case iso15765::TransmitFailure::Overflow:
        return N_BUFFER_OVERFLOW;
    case iso15765::TransmitFailure::WaitLimit:
        return N_WFT_OVRN;
    case iso15765::TransmitFailure::InvalidFlowStatus:
        return N_INVALID_FS;
    case iso15765::TransmitFailure::WriteFailed:
        break;
    }
    return N_ERROR;
}

} // namespace

Iso15765Network::Iso15765Network(QueueSignal& p_writerSignal) : m_writerSignal(p_writerSignal) {}

// --- clients ------------------------------------------------------------------------------------

void Iso15765Network::join(Holder p_holder, bool /*p_reassembles*/) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_holders.insert(p_holder);
}

std::vector<std::unique_ptr<Message>> Iso15765Network::leave(Holder p_holder, Clock::time_point p_now) {
    std::vector<std::unique_ptr<Message>> unsent;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_holders.erase(p_holder);
    if (m_tables.erase(p_holder) > 0) {
        rebuildTable();
    }
    // A cancelled transfer lets the next one to its destination begin: its frames are queued at once,
    // so that they go with it when it is this client's too (a later id, cancelled further on).
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
        if (it->second.holder != p_holder) {
            ++it;
            continue;
        }
        const iso15765::TransferId id = it->first;
        iso15765::Actions cancelled = m_sender.cancel(id, p_now);
        apply(cancelled, m_whole);
        std::erase_if(m_frames, [id](const iso15765::Outgoing& p_frame) { return p_frame.transfer == id; });
        if (m_lastTaken == id) {
            m_lastTaken = 0;
        }
        unsent.push_back(std::move(it->second.message));
        it = m_transfers.erase(it);
    }
    m_waiting.giveBack(p_holder, unsent);
    std::erase_if(m_ended, [&](const Ended& p_ended) { return p_ended.holder == p_holder; });
    std::erase_if(m_whole, [&](const Whole& p_whole) { return p_whole.to == p_holder; });
    // Another client's transfer may have begun: the writer is woken for its first frame.
    const bool frames = !m_frames.empty();
    lock.unlock();
    if (frames) {
        m_writerSignal.notify();
    }
    return unsent;
}

std::int16_t Iso15765Network::admit(Holder /*p_holder*/, std::span<const std::uint8_t> p_message) const {
    // The cable carries 29-bit identifiers only, and a message has 1 to 4095 data bytes.
    if (p_message.size() <= format::SEND_HEADER_SIZE ||
        p_message.size() > format::SEND_HEADER_SIZE + iso15765::MAX_MESSAGE_SIZE ||
        (p_message[0] != EXTENDED_CAN && p_message[0] != EXTENDED_CAN_ISO15765_EXTENDED)) {
        return ERR_MESSAGE_TOO_LONG;
    }
    return 0;
}

std::optional<std::int16_t> Iso15765Network::command(Holder p_holder, std::int16_t p_number,
                                                     const std::uint8_t* p_data, std::int16_t p_size,
                                                     bool /*p_lineUp*/) {
    switch (p_number) {
    case RP1210_Set_ISO15765_Flow_Control: {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return setFlowControl(p_holder, p_data, p_size);
    }
    case RP1210_Clear_ISO15765_Flow_Control: {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tables.erase(p_holder) > 0) {
            rebuildTable();
        }
        return std::int16_t{0};
    }
    case RP1210_Set_ISO15765_Link_Type:
        if (p_data == nullptr || p_size < 1) {
            return std::int16_t{ERR_INVALID_COMMAND};
        }
        // The cable runs ISO-TP on plain CAN; the J1939 link types are not offered.
        return p_data[0] == LINKTYPE_GENERIC_CAN ? std::int16_t{0} : std::int16_t{ERR_COMMAND_NOT_SUPPORTED};
    default:
        return std::nullopt;
    }
}

std::int16_t Iso15765Network::setFlowControl(Holder p_holder, const std::uint8_t* p_data, std::int16_t p_size) {
    if (p_data == nullptr || p_size <= 0 || static_cast<std::size_t>(p_size) % FLOW_CONTROL_ENTRY_SIZE != 0) {
        return ERR_INVALID_COMMAND;
    }
    const std::span<const std::uint8_t> data(p_data, static_cast<std::size_t>(p_size));
    std::vector<Entry> table = m_tables[p_holder];
    for (std::size_t at = 0; at < data.size(); at += FLOW_CONTROL_ENTRY_SIZE) {
        const std::span<const std::uint8_t> entry = data.subspan(at, FLOW_CONTROL_ENTRY_SIZE);
        const std::uint8_t type = entry[0];
        if (format::isStandardIdentifier(type)) {
            return ERR_MESSAGE_TOO_LONG; // as the send of an 11-bit message
        }
        if (type != EXTENDED_CAN && type != EXTENDED_CAN_ISO15765_EXTENDED) {
            return ERR_INVALID_COMMAND;
        }
        Entry made;
        made.flow.incoming = addressOf(type, entry.subspan(INCOMING_AT, 4), entry[INCOMING_AT + 4]);
        made.flow.outgoing = addressOf(type, entry.subspan(OUTGOING_AT, 4), entry[OUTGOING_AT + 4]);
        made.flow.blockSize = entry[BLOCK_SIZE_AT];
        made.flow.stMin = entry[ST_MIN_AT];
        const auto sendStMin =
            static_cast<std::uint16_t>(entry[ST_MIN_SEND_AT] | (entry[ST_MIN_SEND_AT + 1] << 8));
        made.leastSeparation = sendStMin == RECEIVERS_ST_MIN
                                   ? std::chrono::microseconds{0}
                                   : iso15765::separationTime(static_cast<std::uint8_t>(sendStMin));
        std::erase_if(table, [&](const Entry& p_old) { return p_old.flow.incoming == made.flow.incoming; });
        table.push_back(made);
    }
    // The cable's table holds every client's incoming addresses, each once.
    std::set<Address> incoming;
    for (const auto& [holder, entries] : m_tables) {
        if (holder != p_holder) {
            for (const Entry& entry : entries) {
                incoming.insert(entry.flow.incoming);
            }
        }
    }
    for (const Entry& entry : table) {
        incoming.insert(entry.flow.incoming);
    }
    if (incoming.size() > iso15765::Receiver::MAX_FLOW_CONTROLS) {
        return ERR_INVALID_COMMAND;
    }
    m_tables[p_holder] = std::move(table);
    rebuildTable();
    return 0;
}

void Iso15765Network::rebuildTable() {
    m_receiver.clearFlowControl();
    for (const auto& [holder, entries] : m_tables) {
        for (const Entry& entry : entries) {
            static_cast<void>(m_receiver.setFlowControl(entry.flow));
        }
    }
}

std::set<std::uint32_t> Iso15765Network::extendedSources(Holder p_holder) const {
    std::set<std::uint32_t> sources;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto found = m_tables.find(p_holder); found != m_tables.end()) {
        for (const Entry& entry : found->second) {
            if (entry.flow.incoming.extended) {
                sources.insert(entry.flow.incoming.identifier);
            }
        }
    }
    return sources;
}

bool Iso15765Network::readsExtended(std::uint32_t p_identifier) const {
    for (const auto& [holder, entries] : m_tables) {
        for (const Entry& entry : entries) {
            if (entry.flow.incoming.extended && entry.flow.incoming.identifier == p_identifier) {
                return true;
            }
        }
    }
    return false;
}

std::vector<Holder> Iso15765Network::answeredBy(const Address& p_from) const {
    std::vector<Holder> holders;
    for (const auto& [holder, entries] : m_tables) {
        if (std::any_of(entries.begin(), entries.end(),
                        [&](const Entry& p_entry) { return p_entry.flow.incoming == p_from; })) {
            holders.push_back(holder);
        }
    }
    return holders;
}

// --- what the machines ask for --------------------------------------------------------------------

void Iso15765Network::toHolders(const Address& p_from, std::vector<std::uint8_t> p_bytes,
                                std::vector<Whole>& p_whole) const {
    for (const Holder holder : answeredBy(p_from)) {
        Whole whole;
        whole.bytes = p_bytes;
        whole.keyOffset = format::KEY_OFFSET;
        whole.keySize = format::KEY_SIZE;
        whole.to = holder;
        p_whole.push_back(std::move(whole));
    }
}

void Iso15765Network::apply(iso15765::Actions& p_actions, std::vector<Whole>& p_whole) {
    for (iso15765::Outgoing& frame : p_actions.send) {
        m_frames.push_back(frame);
    }
    // A failed reception is told before what began anew in the same frame.
    for (const iso15765::ReceiveError& error : p_actions.errors) {
        const std::array<std::uint8_t, 1> result{receiveResult(error.reason)};
        toHolders(error.from,
                  format::readFormat(ISO15765_RX_ERROR_INDICATION, error.from.identifier, error.from.extended,
                                     error.from.extension, result),
                  p_whole);
    }
    for (const iso15765::Message& message : p_actions.deliver) {
        // Single frames reach the clients through their framers.
        if (message.data.size() <= iso15765::singleFrameCapacity(message.from.extended)) {
            continue;
        }
        toHolders(message.from,
                  format::readFormat(ISO15765_ACTUAL_MESSAGE, message.from.identifier, message.from.extended,
                                     message.from.extension, message.data),
                  p_whole);
    }
    for (const iso15765::FirstFrame& first : p_actions.firstFrames) {
        const std::array<std::uint8_t, 2> size{static_cast<std::uint8_t>(first.size >> 8),
                                               static_cast<std::uint8_t>(first.size)};
        toHolders(first.from,
                  format::readFormat(ISO15765_FF_INDICATION, first.from.identifier, first.from.extended,
                                     first.from.extension, size),
                  p_whole);
    }
    for (const iso15765::TransferOutcome& outcome : p_actions.transfers) {
        const auto found = m_transfers.find(outcome.id);
        if (found == m_transfers.end() || outcome.result == iso15765::TransferResult::Cancelled) {
            continue;
        }
        if (outcome.result == iso15765::TransferResult::Completed) {
            end(found->second, 0, N_OK);
        } else {
            const bool lineFailed = outcome.reason == iso15765::TransmitFailure::WriteFailed;
            end(found->second, lineFailed ? m_lineFailure : std::int16_t{ERR_MESSAGE_NOT_SENT},
                transmitResult(outcome.reason));
        }
        m_transfers.erase(found);
    }
}

void Iso15765Network::end(Transfer& p_transfer, std::int16_t p_result, std::uint8_t p_reason) {
    const std::vector<std::uint8_t>& sent = p_transfer.message->data();
    const bool extended = format::hasExtendedAddress(sent[0]);
    // A segmented message reaches the cable's other clients whole; its single frame they read as
    // any frame the line took.
    if (p_result == 0 && sent.size() - format::SEND_HEADER_SIZE > iso15765::singleFrameCapacity(extended)) {
        Whole whole;
        whole.bytes = format::readFormat(
            ISO15765_ACTUAL_MESSAGE, format::readIdentifier(std::span(sent).subspan(1, 4)) & 0x1FFFFFFFu, extended,
            sent[format::SEND_HEADER_SIZE - 1], std::span(sent).subspan(format::SEND_HEADER_SIZE));
        whole.keyOffset = format::KEY_OFFSET;
        whole.keySize = format::KEY_SIZE;
        whole.except = p_transfer.holder;
        m_whole.push_back(std::move(whole));
    }
    Ended ended;
    ended.holder = p_transfer.holder;
    ended.message = std::move(p_transfer.message);
    ended.result = p_result;
    ended.reason = p_reason;
    m_ended.push_back(std::move(ended));
}

// --- reader -------------------------------------------------------------------------------------

bool Iso15765Network::takesFrame(const iso15765::Frame& p_frame) const {
    // First, consecutive and flow-control frames are the machines'; single frames go to the framers.
    const std::size_t offset = readsExtended(p_frame.identifier) ? 1 : 0;
    if (p_frame.length <= offset) {
        return false;
    }
    const std::uint8_t type = p_frame.bytes[offset] >> 4;
    return type == iso15765::PCI_FIRST || type == iso15765::PCI_CONSECUTIVE || type == iso15765::PCI_FLOW;
}

bool Iso15765Network::takes(std::span<const std::uint8_t> p_payload) const {
    if (p_payload.size() < CABLE_PAYLOAD_SIZE) {
        return false;
    }
    const iso15765::Frame frame = frameOf(p_payload);
    const std::lock_guard<std::mutex> lock(m_mutex);
    return takesFrame(frame);
}

Network::FromBus Iso15765Network::fromBus(std::span<const std::uint8_t> p_payload, Clock::time_point p_now) {
    FromBus result;
    if (p_payload.size() < CABLE_PAYLOAD_SIZE) {
        return result;
    }
    const iso15765::Frame frame = frameOf(p_payload);
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t endedBefore = m_ended.size();
    const std::size_t framesBefore = m_frames.size();
    iso15765::Actions actions = m_sender.onFrame(frame, p_now);
    actions.append(m_receiver.onFrame(frame, p_now));
    result.taken = takesFrame(frame);
    apply(actions, result.whole);
    const bool deadlineMoved = m_writerDeadline.moved(earliest());
    result.wakeWriter = m_frames.size() > framesBefore || m_ended.size() > endedBefore || !m_whole.empty() ||
                        deadlineMoved;
    return result;
}

// --- writer -------------------------------------------------------------------------------------

bool Iso15765Network::startTransfer(Holder p_holder, std::unique_ptr<Message>& p_message, Clock::time_point p_now) {
    if (p_message->data().size() <= format::SEND_HEADER_SIZE) {
        return false; // admit lets none through; the framer refuses what comes anyway
    }
    Transfer transfer{p_holder, std::move(p_message)};
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.add(std::move(transfer), [&](Transfer& p_transfer) { return begin(p_transfer, p_now); });
    return true;
}

bool Iso15765Network::begin(Transfer& p_transfer, Clock::time_point p_now) {
    if (m_sender.transferCount() >= iso15765::Sender::DEFAULT_MAX_TRANSFERS) {
        return false; // waits for room
    }
    const std::vector<std::uint8_t>& sent = p_transfer.message->data();
    const Address to = addressOf(sent[0], std::span(sent).subspan(1, 4), sent[format::SEND_HEADER_SIZE - 1]);
    Address flowFrom = reverseOf(to);
    std::chrono::microseconds leastSeparation{0};
    if (const auto table = m_tables.find(p_transfer.holder); table != m_tables.end()) {
        for (const Entry& entry : table->second) {
            if (entry.flow.outgoing == to) {
                flowFrom = entry.flow.incoming;
                leastSeparation = entry.leastSeparation;
            }
        }
    }
    iso15765::Sender::Started started =
        m_sender.start(to, flowFrom,
                       std::vector<std::uint8_t>(sent.begin() + static_cast<std::ptrdiff_t>(format::SEND_HEADER_SIZE),
                                                 sent.end()),
                       p_now, leastSeparation);
    if (!started.id) {
        // Its flow controls would come on an address another destination's transfer listens to.
        end(p_transfer, ERR_MESSAGE_NOT_SENT, N_ERROR);
        return true;
    }
    m_transfers.emplace(*started.id, std::move(p_transfer));
    apply(started.actions, m_whole);
    return true;
}

bool Iso15765Network::holdsBack(Holder p_holder) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.holds(p_holder);
}

Network::Ticked Iso15765Network::tick(Clock::time_point p_now) {
    Ticked ticked;
    const std::lock_guard<std::mutex> lock(m_mutex);
    iso15765::Actions actions = m_sender.onTime(p_now);
    actions.append(m_receiver.onTime(p_now));
    apply(actions, m_whole);
    // Transfers that found no room begin as room comes, in their order.
    m_waiting.startWaiting([&](Transfer& p_transfer) { return begin(p_transfer, p_now); });
    ticked.whole = std::exchange(m_whole, {});
    ticked.ended = std::exchange(m_ended, {});
    return ticked;
}

std::optional<Network::Clock::time_point> Iso15765Network::earliest() const {
    const std::optional<Clock::time_point> sending = m_sender.deadline();
    const std::optional<Clock::time_point> receiving = m_receiver.deadline();
    if (sending && receiving) {
        return std::min(*sending, *receiving);
    }
    return sending ? sending : receiving;
}

std::optional<Network::Clock::time_point> Iso15765Network::deadline() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_writerDeadline.told(earliest());
}

std::optional<Network::OutFrame> Iso15765Network::takeFrame() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frames.empty()) {
        return std::nullopt;
    }
    const iso15765::Outgoing next = m_frames.front();
    m_frames.pop_front();
    m_lastTaken = next.transfer;
    OutFrame out;
    static_cast<void>(writeCablePayload(next.frame.identifier, next.frame.data(), out.payload));
    if (const auto found = m_transfers.find(next.transfer); found != m_transfers.end()) {
        out.origin = found->second.holder;
    }
    return out;
}

void Iso15765Network::written(bool p_ok, std::int16_t p_failure, Clock::time_point p_now) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const iso15765::TransferId id = std::exchange(m_lastTaken, 0);
    if (id == 0) {
        return; // a flow control: the sender it answers times out if the line did not take it
    }
    m_lineFailure = p_failure;
    iso15765::Actions actions = m_sender.written(id, p_ok, p_now);
    apply(actions, m_whole);
}

bool Iso15765Network::hasWork() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return !m_frames.empty() || !m_ended.empty() || !m_whole.empty() || m_writerDeadline.moved();
}

void Iso15765Network::stop() {
    // No client call waits inside this network.
}

} // namespace velkorrp
