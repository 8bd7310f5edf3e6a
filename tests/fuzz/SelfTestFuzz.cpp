// The self-test's settings values and its bus messages under arbitrary bytes.
//
// Laws for a settings value file (first byte even; with bit 1 also a number written first): it reads as
// something only when it is "dword:" or "text:"; a dword reads as 4 bytes; a text reads as its characters
// (one final line feed dropped) and a NUL; a number written is read back; a value name matches without regard
// to case. Laws for a received buffer (timestamp, header, data): a message is built exactly when the buffer
// holds the timestamp and the header of its class; the timestamp is the first four bytes, most
// significant first; the data are what follows the header; the J1939 fields are the header's bytes.
#include "FuzzInput.h"

#include "errors/Exception.h"
#include "selftest/core/AldlMessage.h"
#include "selftest/core/CanMessage.h"
#include "selftest/core/J1708Message.h"
#include "selftest/core/J1939Message.h"
#include "platform/SettingsStore.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using fuzz::Bytes;
namespace fs = std::filesystem;

constexpr std::size_t STAMP = 4;
const std::string VALUE_NAME = "TestMask";

// One settings folder for the whole run, with one value file rewritten for each input; removed
// when the run ends normally.
struct SettingsFolder {
    SettingsFolder()
        : path(fs::temp_directory_path() / ("velkor-fuzz-settings-" + std::to_string(::getpid()))) {
        fs::create_directories(path);
        ::setenv("VELKOR_SETTINGS_DIR", path.c_str(), 1);
    }
    SettingsFolder(const SettingsFolder&) = delete;
    SettingsFolder& operator=(const SettingsFolder&) = delete;
    ~SettingsFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    const fs::path path;
};

const SettingsFolder& folder() {
    static const SettingsFolder made;
    return made;
}

const platform::SettingsKey& settings() {
    folder();
    static const std::unique_ptr<platform::SettingsKey> root = platform::openSettingsRoot();
    FUZZ_CHECK(root != nullptr, "the settings folder opens");
    return *root;
}

Bytes littleEndian(std::uint32_t p_value) {
    return {static_cast<std::uint8_t>(p_value), static_cast<std::uint8_t>(p_value >> 8),
            static_cast<std::uint8_t>(p_value >> 16), static_cast<std::uint8_t>(p_value >> 24)};
}

void checkSettingsValue(fuzz::Input& p_input, bool p_writeNumber) {
    const platform::SettingsKey& store = settings();
    const auto number = static_cast<std::int32_t>(p_input.u16() | (std::uint32_t{p_input.u16()} << 16));
    // Writing flushes to disk, which is slow: only some inputs do it.
    if (p_writeNumber) {
        FUZZ_CHECK(store.setDword(VALUE_NAME, number), "a number can be written");
        FUZZ_CHECK(store.queryValue(VALUE_NAME) == littleEndian(static_cast<std::uint32_t>(number)),
                   "a number written is read back");
    }

    const Bytes content = p_input.rest();
    std::ofstream(folder().path / VALUE_NAME, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    const std::optional<Bytes> value = store.queryValue(VALUE_NAME);
    FUZZ_CHECK(store.queryValue("tESTmASK") == value, "value names match without regard to case");
    const std::string text(content.begin(), content.end());
    if (text.rfind("dword:", 0) == 0) {
        FUZZ_CHECK(!value || value->size() == 4, "a dword reads as 4 bytes");
    } else if (text.rfind("text:", 0) == 0) {
        Bytes expected(content.begin() + 5, content.end());
        if (!expected.empty() && expected.back() == '\n') {
            expected.pop_back();
        }
        expected.push_back(0);
        FUZZ_CHECK(value == expected, "a text reads as its characters and a NUL");
    } else {
        FUZZ_CHECK(!value.has_value(), "a value of another form reads as nothing");
    }
}

template <class M> std::unique_ptr<M> built(const Bytes& p_buffer, std::size_t p_header) {
    // Exactly the buffer's bytes on the heap, so that a read past them is caught.
    const std::unique_ptr<std::uint8_t[]> exact = std::make_unique<std::uint8_t[]>(p_buffer.size());
    std::copy(p_buffer.begin(), p_buffer.end(), exact.get());
    std::unique_ptr<M> message;
    try {
        message = std::make_unique<M>(exact.get(), static_cast<std::uint32_t>(p_buffer.size()));
    } catch (const Exception&) {
    }
    FUZZ_CHECK((message != nullptr) == (p_buffer.size() >= STAMP + p_header),
               "a message is built exactly when the buffer holds timestamp and header");
    if (message == nullptr) {
        return nullptr;
    }
    const std::uint32_t stamp = std::uint32_t{p_buffer[0]} << 24 | std::uint32_t{p_buffer[1]} << 16 |
                                std::uint32_t{p_buffer[2]} << 8 | p_buffer[3];
    FUZZ_CHECK(message->timestamp() == stamp, "the timestamp is the first four bytes");
    Bytes data;
    message->getData(data);
    FUZZ_CHECK(data ==
                   Bytes(p_buffer.begin() + static_cast<std::ptrdiff_t>(STAMP + p_header), p_buffer.end()),
               "the data follow the header");
    return message;
}

void checkMessages(const Bytes& p_buffer) {
    if (const auto j1939 = built<selftest::J1939Message>(p_buffer, 6)) {
        const std::uint8_t* header = p_buffer.data() + STAMP;
        FUZZ_CHECK(j1939->sourceAddress() == header[4] && j1939->destinationAddress() == header[5],
                   "source and destination are header bytes 4 and 5");
        bool refused = false;
        std::uint32_t group = 0;
        try {
            group = j1939->groupId();
        } catch (const Exception&) {
            refused = true;
        }
        FUZZ_CHECK(refused == ((header[2] & selftest::J1939Message::DP_MASK) != 0),
                   "a group number with a data page bit is refused");
        FUZZ_CHECK(refused || group == (std::uint32_t{header[1]} << 8 | header[0]),
                   "the group number is bytes 0 and 1");
    }
    if (const auto j1708 = built<selftest::J1708Message>(p_buffer, 1)) {
        FUZZ_CHECK(j1708->getMID() == p_buffer[STAMP], "the MID is the header");
        const std::unique_ptr<std::uint8_t[]> sent = j1708->createBuffer();
        FUZZ_CHECK(j1708->length() == p_buffer.size() - STAMP + 1 &&
                       std::equal(p_buffer.begin() + STAMP, p_buffer.end(), sent.get() + 1),
                   "a J1708 message goes out as priority and the message");
    }
    if (const auto aldl = built<selftest::AldlMessage>(p_buffer, 0)) {
        const std::size_t n = p_buffer.size();
        FUZZ_CHECK(aldl->isValid() == (n >= STAMP + 2 && p_buffer[n - 2] == 13 && p_buffer[n - 1] == 10),
                   "an ALDL reply is complete when it ends in CR LF");
        aldl->append(p_buffer.data(), static_cast<std::uint32_t>(n));
        Bytes data;
        aldl->getData(data);
        FUZZ_CHECK(data.size() == 2 * (n - STAMP), "a further buffer adds what follows its timestamp");
    }
    built<selftest::CanMessage>(p_buffer, 5);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p_data, std::size_t p_size) {
    fuzz::Input input(p_data, p_size);
    const std::uint8_t choice = input.byte();
    if ((choice & 1) == 0) {
        checkSettingsValue(input, (choice & 2) != 0);
    } else {
        checkMessages(input.rest());
    }
    return 0;
}
