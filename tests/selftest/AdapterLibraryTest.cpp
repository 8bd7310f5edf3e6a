#include "TestSupport.h"

#include "errors/CallOrderFailure.h"
#include "errors/InvalidParameter.h"
#include "errors/OperationFailure.h"

#include <new>

namespace selftest::testing {
namespace {

using standin::Script;

class Recorder : public MessageListener {
public:
    Recorder(std::vector<std::pair<int, standin::Bytes>>& p_log, int p_id) : m_log(p_log), m_id(p_id) {}
    void receive(const std::uint8_t* p_data, std::int32_t p_length) override {
        m_log.emplace_back(m_id, standin::Bytes(p_data, p_data + p_length));
    }

private:
    std::vector<std::pair<int, standin::Bytes>>& m_log;
    int m_id;
};

class BusTest : public BusFixture {};

std::string loadError(const std::string& p_name) {
    try {
        AdapterLibrary bus(p_name);
    } catch (const Exception& error) {
        EXPECT_EQ(error.errorCode(), NO_ERROR_CODE);
        return error.message();
    }
    return "loaded";
}

bool isLoaded(const char* p_library) {
    void* handle = ::dlopen(p_library, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

TEST_F(BusTest, LoadsByBareNameAndRefusesMissingOrIncompleteLibraries) {
    EXPECT_EQ(loadError("libno_such_velkor_rp.so"), "VelkorRP.dll was not found.");
    EXPECT_EQ(loadError(STANDIN_INVALID_LIBRARY), "VelkorRP.dll was invalid.");
    // A failed construction leaves nothing loaded, so a later one tries again.
    EXPECT_FALSE(isLoaded(STANDIN_INVALID_LIBRARY));
    EXPECT_EQ(loadError(STANDIN_LIBRARY), "loaded");
}

TEST_F(BusTest, ConnectPassesAllMessagesBeforeTheFirstRead) {
    ASSERT_EQ(bus().connect(2, "J1708"), 0);
    ASSERT_TRUE(m_script.waitUntil([](Script& p_script) { return p_script.readersInside == 1; }));
    const auto calls = m_script.callLog();
    ASSERT_GE(calls.size(), 3U);
    EXPECT_EQ(calls[0], "connect J1708 2");
    EXPECT_EQ(calls[1], "command 3");
    EXPECT_EQ(calls[2], "read");
    EXPECT_EQ(bus().protocol(), "J1708");
}

TEST_F(BusTest, ConnectionWithoutReaderStartsNoThreadAndReadsNothing) {
    const ThreadIds threads = threadIds();
    ASSERT_EQ(bus().connect(1, "J1708", AdapterLibrary::Reader::None), 0);
    EXPECT_TRUE(bus().isConnected());
    EXPECT_TRUE(testsupport::threadsBeyond(threads, threadIds()).empty());
    std::uint8_t version[5] = {3, 0, 0, 0, 0};
    EXPECT_EQ(bus().sendCommand(14, version, 5), 0);
    bus().disconnect();
    EXPECT_EQ(m_script.callLog(),
              (std::vector<std::string>{"connect J1708 1", "command 3", "command 14", "disconnect 1"}));
    EXPECT_TRUE(testsupport::threadsBeyond(threads, threadIds()).empty());
}

TEST_F(BusTest, FailedConnectReturnsTheCodeAndStartsNoReader) {
    m_script.connectResult = 134;
    const ThreadIds threads = threadIds();
    EXPECT_EQ(bus().connect(1, "ALDL"), 134);
    EXPECT_FALSE(bus().isConnected());
    EXPECT_TRUE(testsupport::threadsBeyond(threads, threadIds()).empty());
    EXPECT_EQ(m_script.countCalls("command"), 0U);
    EXPECT_EQ(bus().protocol(), "J1708"); // unchanged by a failed connect
}

TEST_F(BusTest, DeliversToEveryClientOnceInOrderOfRegistration) {
    std::vector<std::pair<int, standin::Bytes>> log;
    Recorder first(log, 1);
    Recorder second(log, 2);
    bus().addListener(&first);
    bus().addListener(&second);
    bus().addListener(&first);
    bus().addListener(nullptr);
    ASSERT_EQ(bus().connect(1, "J1708"), 0);
    m_script.push(Script::item({128, 1}));
    m_script.push(Script::item({128, 2}));
    ASSERT_TRUE(m_script.waitUntil(
        [](Script& p_script) { return p_script.reads.empty() && p_script.readersInside == 1; }));
    bus().disconnect();
    bus().waitForReader();
    const standin::Bytes one = Script::message({128, 1});
    const standin::Bytes two = Script::message({128, 2});
    const std::vector<std::pair<int, standin::Bytes>> expected{{1, one}, {2, one}, {1, two}, {2, two}};
    EXPECT_EQ(log, expected);
    bus().removeListener(&first);
    bus().removeListener(&second);
}

TEST_F(BusTest, ReaderKeepsReadingOnZeroAndOtherCodesAndEndsOnClientGone) {
    for (const std::int16_t endCode : {std::int16_t{-129}, std::int16_t{-148}}) {
        SCOPED_TRACE(endCode);
        std::vector<std::pair<int, standin::Bytes>> log;
        Recorder client(log, 1);
        bus().addListener(&client);
        const ThreadIds threads = threadIds();
        ASSERT_EQ(bus().connect(1, "J1708"), 0);
        m_script.push(Script::code(0));
        m_script.push(Script::code(-141));
        m_script.push(Script::item({128, 7}));
        m_script.push(Script::code(endCode));
        // The reader ends by itself, still connected, and reads no more.
        ASSERT_TRUE(noThreadBeyond(threads));
        EXPECT_EQ(m_script.countCalls("read returned"), 4U);
        bus().disconnect();
        bus().waitForReader();
        EXPECT_EQ(log.size(), 1U);
        bus().removeListener(&client);
        m_script.calls.clear();
    }
}

TEST_F(BusTest, DeliversNothingReadAfterADisconnect) {
    std::vector<std::pair<int, standin::Bytes>> log;
    Recorder client(log, 1);
    bus().addListener(&client);
    m_script.readAfterDisconnect = true;
    m_script.holdReads = true;
    ASSERT_EQ(bus().connect(1, "J1708"), 0);
    ASSERT_TRUE(m_script.waitUntil([](Script& p_script) { return p_script.readersInside == 1; }));
    // The message is read while the AdapterLibrary is already disconnected.
    m_script.push(Script::item({128, 9}));
    bus().disconnect();
    {
        std::lock_guard<std::mutex> lock(m_script.mutex);
        m_script.holdReads = false;
        m_script.changed.notify_all();
    }
    ASSERT_TRUE(m_script.waitUntil([](Script& p_script) {
        return !p_script.calls.empty() && p_script.calls.back() == "read returned -148";
    }));
    bus().waitForReader();
    EXPECT_EQ(m_script.countCalls("read returned 6"), 1U); // the message was read...
    EXPECT_TRUE(log.empty());                              // ...and not delivered
    bus().removeListener(&client);
}

struct ErrorCase {
    std::int16_t code;
    const char* kind; // "order", "parameter", "operation", "memory"
};

TEST_F(BusTest, SendFailuresRaiseTheClassOfTheirCode) {
    const ErrorCase cases[] = {
        {128, "order"},     {130, "order"},     {143, "order"},     {148, "order"},
        {129, "parameter"}, {134, "parameter"}, {136, "parameter"}, {144, "parameter"},
        {132, "memory"},    {133, "memory"},    {131, "operation"}, {137, "operation"},
        {142, "operation"}, {147, "operation"}, {149, "operation"}, {194, "operation"}};
    ASSERT_EQ(bus().connect(1, "J1708"), 0);
    for (const ErrorCase& item : cases) {
        SCOPED_TRACE(item.code);
        m_script.sendResults.push_back(item.code);
        std::string kind = "none";
        std::string message;
        try {
            auto buffer =
                std::make_unique<std::uint8_t[]>(3); // freed by the AdapterLibrary even though it raises
            bus().sendMessage(std::move(buffer), 3);
        } catch (const CallOrderFailure& error) {
            kind = "order";
            message = error.message();
            EXPECT_EQ(error.methodName(), "AdapterLibrary::sendMessage");
        } catch (const InvalidParameter& error) {
            kind = "parameter";
            message = error.message();
            EXPECT_EQ(error.parameterName(), " ");
        } catch (const OperationFailure& error) {
            kind = "operation";
            message = error.message();
            EXPECT_EQ(error.operationName(), "RP1210_SendMessage");
            EXPECT_EQ(error.errorCode(), NO_ERROR_CODE);
        } catch (const std::bad_alloc&) {
            kind = "memory";
        }
        EXPECT_EQ(kind, item.kind);
        if (kind != "memory") {
            EXPECT_EQ(message,
                      "Error Code " + std::to_string(item.code) + " received from the VelkorRP DLL.");
        }
    }
    EXPECT_TRUE(bus().isConnected());
}

TEST_F(BusTest, FailedDisconnectRaisesAndStaysConnected) {
    ASSERT_EQ(bus().connect(1, "J1939"), 0);
    m_script.disconnectResults.push_back(148);
    try {
        bus().disconnect();
        FAIL() << "no error raised";
    } catch (const CallOrderFailure& error) {
        EXPECT_EQ(error.message(), "Error Code 148 received from the VelkorRP DLL.");
        EXPECT_EQ(error.methodName(), "AdapterLibrary::disconnect");
    }
    EXPECT_TRUE(bus().isConnected());
}

TEST_F(BusTest, DestructionDisconnectsUnloadsAndLeavesNoThread) {
    ASSERT_EQ(bus().connect(1, "J1708"), 0);
    ASSERT_TRUE(m_script.waitUntil([](Script& p_script) { return p_script.readersInside == 1; }));
    std::uint8_t version[5] = {3, 0, 0, 0, 0};
    EXPECT_EQ(bus().sendCommand(14, version, 5), 0);
    EXPECT_EQ(version[0], 1);
    m_adapter.reset();
    EXPECT_EQ(m_script.countCalls("disconnect"), 1U);
    EXPECT_FALSE(m_script.connected);
    EXPECT_EQ(m_script.countCalls("read returned -148"), 1U); // the reader's read ended...
    EXPECT_FALSE(isLoaded(STANDIN_LIBRARY));                  // ...before the library went
    // The reader has been joined; the system may list its thread for a moment after that.
    EXPECT_TRUE(noThreadBeyond(m_baseThreads));
}

// A client that answers inside receive (so it takes the instance lock on the reader thread) and
// disconnects from there: the reader must not try to join itself, and the next connect joins it.
class Answerer : public MessageListener {
public:
    explicit Answerer(AdapterLibrary& p_adapter) : m_adapter(p_adapter) {}
    void receive(const std::uint8_t*, std::int32_t) override {
        const std::uint8_t reply[] = {3, 172, 1};
        m_adapter.sendMessage(reply, 3);
        m_adapter.disconnect();
        m_adapter.waitForReader(); // on the reader thread: leaves itself alone
    }

private:
    AdapterLibrary& m_adapter;
};

TEST_F(BusTest, DisconnectFromInsideReceiveIsJoinedLater) {
    Answerer answerer(bus());
    bus().addListener(&answerer);
    ASSERT_EQ(bus().connect(1, "J1708"), 0);
    m_script.push(Script::item({128, 1}));
    ASSERT_TRUE(
        m_script.waitUntil([](Script& p_script) { return p_script.countCallsLocked("disconnect") == 1; }));
    ASSERT_EQ(bus().connect(1, "J1708"), 0); // joins the ended reader first
    EXPECT_EQ(m_script.sent.size(), 1U);
    bus().removeListener(&answerer);
}

} // namespace
} // namespace selftest::testing
