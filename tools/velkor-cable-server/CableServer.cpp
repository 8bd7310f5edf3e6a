#include "CableServer.h"

#include "VelkorRP.h"
#include "adapter/client/RemoteClient.h"

#include <algorithm>
#include <string>
#include <vector>

namespace velkorserver {

namespace {

using velkorrp::local::Kind;
using velkorrp::local::Message;
using Bytes = std::vector<std::uint8_t>;

Message answerOf(const Message& p_request, std::int32_t p_result, std::int32_t p_detail = -1, Bytes p_data = {}) {
    return Message{Kind::Answer, p_request.call, {p_result, p_detail}, std::move(p_data)};
}

std::int16_t asShort(std::int32_t p_value) {
    return static_cast<std::int16_t>(p_value); // checked by the decoder
}

// The calls that return at once, answered on the reader thread.
bool answersAtOnce(const Message& p_request) {
    switch (p_request.kind) {
    case Kind::Send: return p_request.values[2] == 0;
    case Kind::Read: return p_request.values[1] == 0;
    case Kind::Status: return p_request.values[0] == 0;
    case Kind::Failure: return true;
    default: return false;
    }
}

} // namespace

struct CableServer::Connection {
    explicit Connection(platform::LocalStream p_stream) : stream(std::move(p_stream)) {}

    platform::LocalStream stream;
    std::mutex writeLock;
    std::mutex lock;
    bool greeted{false};        // the reader's alone
    bool connecting{false};     // under lock: a connect is under way or made
    std::int16_t clientId{-1};  // under lock
    bool ending{false};         // under lock
    std::thread reader;
    std::atomic<bool> finished{false};

    // The calls that wait, each taken by one of the connection's workers. A worker stays for the
    // next call once its call is answered (starting a thread costs more than a call on some systems),
    // so there are as many as calls have waited at once, at most MAX_CALLS_IN_FLIGHT.
    std::mutex callsLock;
    std::condition_variable callsWake;
    std::list<Message> calls;           // under callsLock: waiting for a worker
    std::size_t freeWorkers{0};         // under callsLock
    bool stopping{false};               // under callsLock
    std::list<std::thread> workers;     // the reader's alone (and end()'s, after it)

    void write(const Message& p_message) {
        const Bytes bytes = velkorrp::local::encode(p_message);
        const std::lock_guard<std::mutex> writing(writeLock);
        // A peer that has gone is noticed by the reader.
        static_cast<void>(stream.write(bytes));
    }
    std::int16_t client() {
        const std::lock_guard<std::mutex> guard(lock);
        return clientId;
    }
    // Stops the workers once their calls are answered, and joins them.
    void stopWorkers() {
        {
            const std::lock_guard<std::mutex> guard(callsLock);
            stopping = true;
        }
        callsWake.notify_all();
        for (std::thread& worker : workers) {
            worker.join();
        }
        workers.clear();
    }
};

CableServer::CableServer(velkorrp::ClientTable& p_table, platform::LocalListener& p_listener,
                         std::chrono::milliseconds p_idle)
    : m_table(p_table), m_listener(p_listener), m_idle(p_idle) {}

CableServer::~CableServer() {
    for (const std::unique_ptr<Connection>& connection : m_connections) {
        connection->stream.shutdown();
        if (connection->reader.joinable()) {
            connection->reader.join();
        }
    }
}

void CableServer::run() {
    for (;;) {
        m_connections.remove_if([](const std::unique_ptr<Connection>& p_connection) {
            if (!p_connection->finished.load()) {
                return false;
            }
            p_connection->reader.join();
            return true;
        });
        const bool idle = m_connections.empty();
        const auto deadline = std::chrono::steady_clock::now() + m_idle;
        std::optional<platform::LocalStream> stream =
            m_listener.accept(idle ? std::optional(deadline) : std::nullopt);
        if (stream && m_connections.size() >= MAX_CONNECTIONS) {
            stream.reset(); // closed unanswered
        } else if (stream) {
            auto connection = std::make_unique<Connection>(std::move(*stream));
            Connection& accepted = *connection;
            m_connections.push_back(std::move(connection));
            accepted.reader = std::thread([this, &accepted] { serve(accepted); });
        } else if (idle && std::chrono::steady_clock::now() >= deadline) {
            return;
        }
    }
}

void CableServer::serve(Connection& p_connection) {
    velkorrp::local::Reader reader;
    Bytes buffer(4096);
    bool open = true;
    while (open) {
        const std::ptrdiff_t got = p_connection.stream.read(buffer);
        if (got <= 0 || !reader.feed(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)))) {
            break;
        }
        while (open) {
            std::optional<Message> request = reader.next();
            if (!request) {
                break;
            }
            open = dispatch(p_connection, std::move(*request));
        }
    }
    end(p_connection);
    p_connection.finished = true;
    m_listener.wake();
}

bool CableServer::dispatch(Connection& p_connection, Message p_request) {
    if (!p_connection.greeted) {
        if (p_request.kind != Kind::Hello || static_cast<std::uint32_t>(p_request.values[0]) != velkorrp::local::MAGIC) {
            return false;
        }
        const bool same = p_request.values[1] == velkorrp::local::PROTOCOL_VERSION;
        p_connection.write(answerOf(p_request, velkorrp::local::PROTOCOL_VERSION,
                                    same ? 0 : velkorrp::RemoteClient::VERSION_REFUSED));
        p_connection.greeted = same;
        return same;
    }
    {
        const std::lock_guard<std::mutex> guard(p_connection.lock);
        // One connect a connection; every other call needs it.
        if (p_request.kind == Kind::Hello || (p_request.kind == Kind::Connect) == p_connection.connecting) {
            return false;
        }
        if (p_request.kind == Kind::Connect) {
            p_connection.connecting = true;
        }
    }
    if (answersAtOnce(p_request)) {
        p_connection.write(answer(p_connection, p_request));
        return true;
    }
    // A blocking read that finds a message returns it at once: it is answered here, and only a read
    // that must wait gets a thread.
    if (p_request.kind == Kind::Read) {
        Message now = p_request;
        now.values[1] = 0;
        Message answered = answer(p_connection, now);
        if (answered.values[0] != 0) {
            p_connection.write(answered);
            return true;
        }
    }
    bool needsWorker = false;
    {
        const std::lock_guard<std::mutex> guard(p_connection.callsLock);
        needsWorker = p_connection.calls.size() >= p_connection.freeWorkers;
        if (needsWorker && p_connection.workers.size() >= MAX_CALLS_IN_FLIGHT) {
            return false;
        }
        p_connection.calls.push_back(std::move(p_request));
    }
    if (needsWorker) {
        p_connection.workers.emplace_back([this, &p_connection] { work(p_connection); });
    } else {
        p_connection.callsWake.notify_one();
    }
    return true;
}

void CableServer::work(Connection& p_connection) {
    std::unique_lock<std::mutex> lock(p_connection.callsLock);
    for (;;) {
        ++p_connection.freeWorkers;
        p_connection.callsWake.wait(lock, [&] { return p_connection.stopping || !p_connection.calls.empty(); });
        --p_connection.freeWorkers;
        if (p_connection.calls.empty()) {
            return;
        }
        const Message request = std::move(p_connection.calls.front());
        p_connection.calls.pop_front();
        lock.unlock();
        p_connection.write(answer(p_connection, request));
        lock.lock();
    }
}

Message CableServer::answer(Connection& p_connection, const Message& p_request) {
    const std::vector<std::int32_t>& values = p_request.values;
    const std::int16_t id = p_connection.client();
    switch (p_request.kind) {
    case Kind::Connect: {
        const std::string name(p_request.data.begin(), p_request.data.end());
        const std::int16_t result =
            m_table.connect(nullptr, asShort(values[0]), name.c_str(), values[1], values[2], asShort(values[3]));
        if (result >= ERR_DLL_NOT_INITIALIZED) {
            const std::optional<velkorrp::ClientTable::FailureReport> report = m_table.failureReport(result, -1);
            const std::string text = report ? report->text.substr(0, velkorrp::local::MAX_DATA) : std::string();
            return answerOf(p_request, result, report ? report->detail : -1, Bytes(text.begin(), text.end()));
        }
        bool ending = false;
        {
            const std::lock_guard<std::mutex> guard(p_connection.lock);
            ending = p_connection.ending;
            if (!ending) {
                p_connection.clientId = result;
            }
        }
        if (ending) {
            m_table.disconnect(result); // the host left while its connect was under way
        }
        return answerOf(p_request, result);
    }
    case Kind::Disconnect: {
        const std::int16_t result = m_table.disconnect(id);
        if (result == 0) {
            const std::lock_guard<std::mutex> guard(p_connection.lock);
            p_connection.clientId = -1;
        }
        return answerOf(p_request, result);
    }
    case Kind::Send: {
        const bool hasData = values[3] != 0;
        const std::uint8_t none = 0;
        const std::uint8_t* message = hasData ? (p_request.data.empty() ? &none : p_request.data.data()) : nullptr;
        return answerOf(p_request, m_table.sendMessage(id, message, asShort(values[0]), asShort(values[1]), asShort(values[2])));
    }
    case Kind::Read: {
        const bool hasBuffer = values[2] != 0;
        Bytes buffer(static_cast<std::size_t>(std::max<std::int32_t>(values[0], 1)));
        const std::int16_t result =
            m_table.readMessage(id, hasBuffer ? buffer.data() : nullptr, asShort(values[0]), asShort(values[1]));
        if (result <= 0) {
            return answerOf(p_request, result, -1, {});
        }
        buffer.resize(static_cast<std::size_t>(result));
        // The messages queued behind it go along, as many as the answer holds; one too long for the
        // room left stays queued for the next read.
        std::vector<Bytes> behind;
        std::size_t room = velkorrp::local::MAX_DATA - buffer.size();
        Bytes next(velkorrp::local::MAX_READ_AHEAD_MESSAGE);
        while (behind.size() < static_cast<std::size_t>(velkorrp::local::MAX_READ_AHEAD) && room > 2) {
            const std::size_t size = std::min(room - 2, next.size());
            const std::int16_t got = m_table.readMessage(id, next.data(), static_cast<std::int16_t>(size), 0);
            if (got <= 0) {
                break;
            }
            behind.emplace_back(next.begin(), next.begin() + got);
            room -= 2 + static_cast<std::size_t>(got);
        }
        const auto count = static_cast<std::int32_t>(behind.size());
        return answerOf(p_request, result, count, velkorrp::local::encodeReadAhead(buffer, behind));
    }
    case Kind::Command: {
        const bool hasData = values[2] != 0;
        Bytes data = p_request.data;
        std::uint8_t none = 0;
        std::uint8_t* place = hasData ? (data.empty() ? &none : data.data()) : nullptr;
        const std::int16_t result = m_table.sendCommand(asShort(values[0]), id, place, asShort(values[1]));
        if (values[0] == RP1210_Reset_Device && result == 0) {
            const std::lock_guard<std::mutex> guard(p_connection.lock);
            p_connection.clientId = -1;
        }
        return answerOf(p_request, result, -1, std::move(data));
    }
    case Kind::Status: {
        velkorrp::Cable::Status status;
        const std::int16_t result = m_table.hardwareStatus(id, values[0] != 0, status);
        return answerOf(p_request, result, -1, velkorrp::local::encodeStatus(velkorrp::toLocal(status)));
    }
    case Kind::Version: {
        velkorrp::Cable::Version version{};
        const std::int16_t result = m_table.cableVersion(id, version);
        return answerOf(p_request, result, -1, result == 0 ? Bytes(version.begin(), version.end()) : Bytes());
    }
    case Kind::Failure: {
        const std::optional<velkorrp::ClientTable::FailureReport> report = m_table.failureReport(asShort(values[0]), id);
        if (!report) {
            return answerOf(p_request, 0);
        }
        const std::string text = report->text.substr(0, velkorrp::local::MAX_DATA);
        return answerOf(p_request, 1, report->detail, Bytes(text.begin(), text.end()));
    }
    case Kind::Hello:
    case Kind::Answer:
        break;
    }
    return answerOf(p_request, ERR_PROCESSING_ERROR);
}

void CableServer::end(Connection& p_connection) {
    std::int16_t id = -1;
    {
        const std::lock_guard<std::mutex> guard(p_connection.lock);
        p_connection.ending = true;
        id = p_connection.clientId;
        p_connection.clientId = -1;
    }
    p_connection.stream.shutdown();
    const auto joinCalls = [&] { p_connection.stopWorkers(); };
    // The client's waiting calls end with 148, and its id is free only once they have all left; a
    // connect still under way disconnects by itself.
    if (id < 0 || m_table.disconnect(id, joinCalls) != 0) {
        joinCalls();
    }
}

} // namespace velkorserver
